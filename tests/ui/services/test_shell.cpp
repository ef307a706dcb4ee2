// Help, Support, Home and "Go to output folder ...", with the desktop replaced
// by a recorder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <vector>

#include "tests/ui/services/qt_test_env.h"
#include "ui/services/shell.h"

namespace {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUrlOpener([this](const QUrl& url) {
      opened.push_back(url);
      return accept;
    });
  }
  void TearDown() override { SetUrlOpener(nullptr); }
  std::vector<QUrl> opened;
  bool accept = true;
};

TEST_F(ShellTest, SupportOpensAMailLinkWithTheSubject) {
  EXPECT_TRUE(OpenSupport());
  ASSERT_EQ(opened.size(), 1u);
  const QUrl& url = opened[0];
  EXPECT_TRUE(url.isValid());
  EXPECT_EQ(url.scheme(), "mailto");
  EXPECT_EQ(url.path(), kSupportMailAddress);
  EXPECT_EQ(QUrlQuery(url).queryItemValue("subject", QUrl::FullyDecoded), "I need help for Sylvo Disc Studio!!!");
  // Spaces travel encoded, so every mail program reads the whole subject.
  EXPECT_FALSE(url.toEncoded().contains(' '));
}

TEST_F(ShellTest, HomeOpensTheWebAddress) {
  EXPECT_TRUE(OpenHome());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].isValid());
  EXPECT_EQ(opened[0].scheme(), "https");
  EXPECT_EQ(opened[0], QUrl(kHomePageAddress));
}

TEST_F(ShellTest, HelpOpensTheShippedPage) {
  for (int run = 0; run < 2; ++run) {  // the second run rewrites the page
    opened.clear();
    ASSERT_TRUE(OpenHelp());
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_TRUE(opened[0].isLocalFile());
    EXPECT_EQ(opened[0].toLocalFile(), HelpPageFile());
    EXPECT_TRUE(HelpPageFile().startsWith(ServicesTestEnvironment::Home() + "/"));
    QFile shipped(":/help/tavidvdripper.html");
    QFile written(HelpPageFile());
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray page = written.readAll();
    EXPECT_EQ(page, shipped.readAll());
    EXPECT_TRUE(page.contains("<title>Sylvo Disc Studio Help</title>"));
  }
}

TEST_F(ShellTest, DesktopRefusalIsReported) {
  accept = false;
  EXPECT_FALSE(OpenSupport());
  EXPECT_FALSE(OpenHome());
  EXPECT_FALSE(OpenHelp());
  EXPECT_FALSE(GoToOutputFolder("/movie.mpg"));
  EXPECT_EQ(opened.size(), 4u);
}

TEST_F(ShellTest, GoToOutputFolderOpensOnlyExistingFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString root = QFileInfo(dir.path()).canonicalFilePath();
  ASSERT_TRUE(QDir().mkpath(root + "/out dir"));
  QFile program(root + "/prog.sh");
  ASSERT_TRUE(program.open(QIODevice::WriteOnly));
  program.write("#!/bin/sh\n");
  program.close();

  const struct {
    QString name;
    QString folder;  // empty: nothing may be opened
  } cases[] = {
      {root + "/out dir/movie.mpg", root + "/out dir"},
      {root + "/out dir/", root + "/out dir"},
      {"/movie.mpg", "/"},
      {"movie.mpg", QDir::currentPath()},
      {root + "/prog.sh", root},  // the file's folder, not the file
      {"", ""},
      {root + "/missing/movie.mpg", ""},
      {root + "/prog.sh/movie.mpg", ""},  // a file where the folder should be
      {root + "/prog.sh/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    opened.clear();
    const bool result = GoToOutputFolder(c.name);
    if (c.folder.isEmpty()) {
      EXPECT_FALSE(result);
      EXPECT_TRUE(opened.empty());
    } else {
      EXPECT_TRUE(result);
      ASSERT_EQ(opened.size(), 1u);
      ASSERT_TRUE(opened[0].isLocalFile());
      EXPECT_EQ(QFileInfo(opened[0].toLocalFile()).canonicalFilePath(), QFileInfo(c.folder).canonicalFilePath());
      EXPECT_TRUE(QFileInfo(opened[0].toLocalFile()).isDir());
    }
  }
}

TEST(OutputFolderOf, CutsAtTheLastSlash) {
  EXPECT_EQ(OutputFolderOf("/a/b/c.mpg"), "/a/b");
  EXPECT_EQ(OutputFolderOf("/c.mpg"), "/");
  EXPECT_EQ(OutputFolderOf("a/c.mpg"), "a");
  EXPECT_EQ(OutputFolderOf("c.mpg"), QDir::currentPath());
  EXPECT_EQ(OutputFolderOf(""), QString());
}

}  // namespace
