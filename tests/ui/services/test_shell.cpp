// Help, Support, Home and "Go to output folder ...": what they hand to the
// desktop (replaced by a recorder), and the box that says why when nothing
// could be opened, with opener programs made by the test in place of
// xdg-open.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QWidget>
#include <chrono>
#include <vector>

#include "support/testsupport.h"
#include "tests/ui/services/qt_test_env.h"
#include "ui/services/shell.h"
#include "ui/services/window_host.h"

namespace {

// Records the boxes shown (caption, then text) instead of showing them.
class BoxRecorder {
 public:
  BoxRecorder() {
    SetMessageBoxProvider([this](QWidget* owner, const QString& text, const QString& caption, unsigned) {
      boxes.push_back(caption + "|" + text);
      owners.push_back(owner);
      return 1;
    });
  }
  ~BoxRecorder() { SetMessageBoxProvider(nullptr); }
  std::vector<QString> boxes;
  std::vector<QWidget*> owners;
};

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
  BoxRecorder recorder;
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

TEST_F(ShellTest, DesktopRefusalIsReportedInABoxOverTheWindow) {
  accept = false;
  QWidget window;
  EXPECT_FALSE(OpenSupport(&window));
  EXPECT_FALSE(OpenHome(&window));
  EXPECT_FALSE(OpenHelp(&window));
  EXPECT_FALSE(GoToOutputFolder("/movie.mpg", &window));
  EXPECT_EQ(opened.size(), 4u);
  const QString why = ": the desktop did not take it.";
  const std::vector<QString> expected = {
      "ERROR|Cannot open a mail to " + QString(kSupportMailAddress) + why,
      "ERROR|Cannot open the home page " + QString(kHomePageAddress) + why,
      "ERROR|Cannot open the help page " + HelpPageFile() + why,
      "ERROR|Cannot open the folder /" + why,
  };
  EXPECT_EQ(recorder.boxes, expected);
  EXPECT_EQ(recorder.owners, std::vector<QWidget*>(4, &window));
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
    QString box;     // what the box says then (none for an empty name)
  } cases[] = {
      {root + "/out dir/movie.mpg", root + "/out dir", ""},
      {root + "/out dir/", root + "/out dir", ""},
      {"/movie.mpg", "/", ""},
      {"movie.mpg", QDir::currentPath(), ""},
      {root + "/prog.sh", root, ""},  // the file's folder, not the file
      {"", "", ""},
      {root + "/missing/movie.mpg", "", "ERROR|Cannot open the folder " + root + "/missing: it does not exist."},
      // A file where the folder should be.
      {root + "/prog.sh/movie.mpg", "", "ERROR|Cannot open the folder " + root + "/prog.sh: it is not a folder."},
      {root + "/prog.sh/", "", "ERROR|Cannot open the folder " + root + "/prog.sh: it is not a folder."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    opened.clear();
    recorder.boxes.clear();
    const bool result = GoToOutputFolder(c.name);
    EXPECT_EQ(recorder.boxes, c.box.isEmpty() ? std::vector<QString>() : std::vector<QString>{c.box});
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

// Opener programs written by the test in place of xdg-open: what each is
// handed, and the box for one that is missing, fails or stops.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = QString::fromStdString(sylvo_test::scratch_dir("shell_opener"));
    saved_path = qgetenv("PATH");
  }
  void TearDown() override {
    SetOpenerProgram(QString());
    qputenv("PATH", saved_path);
  }
  // An opener program: a shell script of that body, given its argument as $1.
  QString Opener(const QString& name, const QString& body) {
    const QString path = folder + "/" + name;
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }
  // Until every opener started has ended (limit for a loaded machine).
  static void AwaitOpeners() {
    QDeadlineTimer limit(std::chrono::minutes(2));
    while (RunningOpeners() > 0 && !limit.hasExpired())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    EXPECT_EQ(RunningOpeners(), 0);
  }
  QString folder;
  QByteArray saved_path;
  BoxRecorder recorder;
};

TEST_F(OpenerTest, EachCommandHandsItsPathOrLinkToTheOpener) {
  const QString got = folder + "/got.txt";
  SetOpenerProgram(Opener("opener", "printf '%s' \"$1\" >> '" + got + "'; echo opened"));
  const struct {
    const char* what;
    std::function<bool()> open;
    QString argument;
  } cases[] = {
      {"help", [] { return OpenHelp(); }, HelpPageFile()},
      {"support", [] { return OpenSupport(); }, SupportMailUrl().toString(QUrl::FullyEncoded)},
      {"home", [] { return OpenHome(); }, QString(kHomePageAddress)},
      {"folder", [this] { return GoToOutputFolder(folder + "/movie.mpg"); }, folder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(got);
    EXPECT_TRUE(c.open());
    AwaitOpeners();
    QFile file(got);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), c.argument);
  }
  EXPECT_TRUE(recorder.boxes.empty()) << recorder.boxes[0].toStdString();
}

TEST_F(OpenerTest, AnOpenerThatIsMissingFailsOrStopsIsExplainedInOneSentence) {
  const QString empty_bin = folder + "/bin";
  ASSERT_TRUE(QDir().mkpath(empty_bin));
  const QString what = "ERROR|Cannot open the folder " + folder + ": ";
  // What xdg-open writes when it finds no program: the shell's complaint for
  // every browser it tried, then its own line. None of it may show.
  const QString no_program =
      "for b in x-www-browser firefox epiphany; do echo \"/usr/bin/xdg-open: 882: $b: not found\" >&2; done; "
      "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3";
  const struct {
    const char* case_name;
    QString program;  // empty: xdg-open, on a PATH without it
    bool started;
    QString box;
  } cases[] = {
      {"no opener installed", "", false, what + "xdg-open is not installed (it comes with xdg-utils)."},
      {"a named opener missing", folder + "/gone/opener", false, what + folder + "/gone/opener is not installed."},
      {"no file manager", Opener("no_program", no_program), true, what + "no file manager is installed."},
      {"the opener fails", Opener("failing", "echo 'cannot do it' >&2; exit 4"), true,
       what + folder + "/failing reported that opening it failed."},
      {"the opener stops", Opener("stopping", "kill -KILL $$"), true,
       what + folder + "/stopping stopped unexpectedly."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_name);
    recorder.boxes.clear();
    qputenv("PATH", c.program.isEmpty() ? empty_bin.toUtf8() : saved_path);
    SetOpenerProgram(c.program);
    QWidget window;
    EXPECT_EQ(GoToOutputFolder(folder + "/movie.mpg", &window), c.started);
    AwaitOpeners();
    EXPECT_EQ(recorder.boxes, std::vector<QString>{c.box});
    ASSERT_EQ(recorder.owners.size(), 1u);
    EXPECT_EQ(recorder.owners[0], &window);
    recorder.owners.clear();
  }
}

// Each command names the program the desktop lacks and where its page,
// mail address or folder is, so the user can get there by hand.
TEST_F(OpenerTest, WithNoProgramForItEachCommandNamesWhatIsMissingAndWhereItIs) {
  SetOpenerProgram(Opener("no_program", "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3"));
  const struct {
    const char* what;
    std::function<bool()> open;
    QString box;
  } cases[] = {
      {"help", [] { return OpenHelp(); },
       "ERROR|Cannot open the help page " + HelpPageFile() + ": no web browser is installed."},
      {"support", [] { return OpenSupport(); },
       "ERROR|Cannot open a mail to " + QString(kSupportMailAddress) + ": no mail program is installed."},
      {"home", [] { return OpenHome(); },
       "ERROR|Cannot open the home page " + QString(kHomePageAddress) + ": no web browser is installed."},
      {"folder", [this] { return GoToOutputFolder(folder + "/movie.mpg"); },
       "ERROR|Cannot open the folder " + folder + ": no file manager is installed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    recorder.boxes.clear();
    EXPECT_TRUE(c.open());
    AwaitOpeners();
    EXPECT_EQ(recorder.boxes, std::vector<QString>{c.box});
  }
}

// The real box (offscreen): it opens over the window that asked and names
// the package to install.
TEST_F(OpenerTest, TheBoxOpensOverItsWindow) {
  SetMessageBoxProvider(nullptr);
  qputenv("PATH", QFile::encodeName(folder));
  QWidget window;
  window.show();
  QString text;
  QWidget* parent = nullptr;
  QTimer::singleShot(0, qApp, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    text = box->text();
    parent = box->parentWidget();
    QTest::keyClick(box, Qt::Key_Enter);
  });
  EXPECT_FALSE(OpenHome(&window));
  EXPECT_EQ(parent, &window);
  EXPECT_TRUE(text.contains("xdg-utils")) << text.toStdString();
}

TEST(OutputFolderOf, CutsAtTheLastSlash) {
  EXPECT_EQ(OutputFolderOf("/a/b/c.mpg"), "/a/b");
  EXPECT_EQ(OutputFolderOf("/c.mpg"), "/");
  EXPECT_EQ(OutputFolderOf("a/c.mpg"), "a");
  EXPECT_EQ(OutputFolderOf("c.mpg"), QDir::currentPath());
  EXPECT_EQ(OutputFolderOf(""), QString());
}

}  // namespace
