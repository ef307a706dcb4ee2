// The 13 skins: names, case-blind lookup, the clock's pick, and that every
// style sheet parses and gives a look of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "tests/ui/services/qt_test_env.h"
#include "ui/services/settings.h"
#include "ui/services/skins.h"

namespace {

std::vector<std::string> g_messages;

void Collect(QtMsgType, const QMessageLogContext&, const QString& text) { g_messages.push_back(text.toStdString()); }

TEST(Skins, TableHoldsThirteenNamesInMenuOrder) {
  const char* names[] = {"Morden", "Green Morph", "WinAqua", "Blue Morph", "X Factor", "Progressive Blue", "Sky",
                         "Ampix",  "Ampix #2",    "Chrome",  "Sport",      "Cloud",    "Exclusive"};
  for (int i = 0; i < kSkinCount; ++i) {
    EXPECT_STREQ(SkinTable[i].name, names[i]);
    EXPECT_EQ(FindSkin(names[i]), i);
    EXPECT_EQ(FindSkin(QString(names[i]).toUpper()), i);
    EXPECT_EQ(FindSkin(QString(names[i]).toLower()), i);
  }
  EXPECT_EQ(SkinTable[kSkinCount].name, nullptr);
  EXPECT_EQ(FindSkin(""), -1);
  EXPECT_EQ(FindSkin("Ampix #"), -1);
  EXPECT_EQ(FindSkin(QString()), -1);
}

TEST(Skins, StartupPickByTickAndStoredName) {
  const struct {
    std::uint64_t tick;
    int skin;
  } ticks[] = {{0, 0}, {1, 1}, {2, 0}, {3, 0}, {7, 1}, {8, 0}, {~std::uint64_t{0}, 0}};
  for (const auto& t : ticks) {
    EXPECT_EQ(DefaultSkinForTick(t.tick), t.skin) << t.tick;
    EXPECT_EQ(ChooseStartupSkin(QString(), t.tick), t.skin) << t.tick;
    EXPECT_EQ(ChooseStartupSkin("no such skin", t.tick), t.skin) << t.tick;
    EXPECT_EQ(ChooseStartupSkin("sport", t.tick), FindSkin("Sport")) << t.tick;
  }
}

TEST(Skins, EveryStyleSheetParsesAndLooksItsOwn) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QPushButton("Convert"));
  layout->addWidget(new QLineEdit("/out"));
  layout->addWidget(new QCheckBox("item"));
  auto* combo = new QComboBox;
  combo->addItem("VideoCD (*.mpg)");
  layout->addWidget(combo);
  auto* progress = new QProgressBar;
  progress->setValue(40);
  layout->addWidget(progress);
  layout->addWidget(new QSlider(Qt::Horizontal));
  auto* tree = new QTreeWidget;
  tree->setHeaderLabels({"File", "Profile"});
  layout->addWidget(tree);
  layout->addWidget(new QGroupBox("Group"));
  window.resize(240, 320);

  QSet<QByteArray> looks;
  for (int i = 0; i < kSkinCount; ++i) {
    SCOPED_TRACE(SkinTable[i].name);
    const QString sheet = SkinStyleSheet(i);
    ASSERT_FALSE(sheet.isEmpty());
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(Collect);
    ASSERT_TRUE(ApplySkin(i));
    const QImage image = window.grab().toImage();
    qInstallMessageHandler(previous);
    for (const std::string& m : g_messages) {
      EXPECT_EQ(m.find("parse"), std::string::npos) << m;
    }
    EXPECT_EQ(ServicesTestEnvironment::BaseStyleName(), "fusion");
    EXPECT_EQ(qApp->styleSheet(), sheet);
    looks.insert(
        QCryptographicHash::hash(QByteArrayView(image.constBits(), image.sizeInBytes()), QCryptographicHash::Sha1));
  }
  EXPECT_EQ(looks.size(), kSkinCount);
}

TEST(Skins, OutOfRangeIndexChangesNothing) {
  ASSERT_TRUE(ApplySkin(3));
  const QString before = qApp->styleSheet();
  for (int index : {-1, kSkinCount, 1000}) {
    EXPECT_FALSE(ApplySkin(index));
    EXPECT_FALSE(SelectSkin(index));
    EXPECT_TRUE(SkinStyleSheet(index).isEmpty());
  }
  EXPECT_EQ(qApp->styleSheet(), before);
}

TEST(Skins, ChooserPickAppliesAndStoresAtOnce) {
  ASSERT_TRUE(SelectSkin(FindSkin("Green Morph")));
  EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(1));
  EXPECT_EQ(ReadSkinName(), "Green Morph");
  // The next start picks it up whatever the clock says.
  EXPECT_EQ(LoadSkin([] { return std::uint64_t{0}; }), 1);
}

}  // namespace
