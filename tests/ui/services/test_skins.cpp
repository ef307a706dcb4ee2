// The 13 skins: names, case-blind lookup, the clock's pick, that every
// style sheet parses and gives a look of its own, and what each skin draws:
// disabled controls of every kind fade, spin boxes show their arrows, check
// boxes and icons contrast with their background, and the file dialog's
// tool buttons show their icons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "support/testsupport.h"
#include "tests/ui/services/qt_test_env.h"
#include "tests/ui/services/skin_measure.h"
#include "ui/services/settings.h"
#include "ui/services/skin_style.h"
#include "ui/services/skins.h"

namespace {

// Messages Qt logs while a skin is applied, gathered by Collect and cleared before each skin, so
// only that skin's messages are searched.
std::vector<std::string> g_messages;

// Keeps the text of every message whatever its type, so warnings and debug lines alike are
// searched for "parse".
void Collect(QtMsgType, const QMessageLogContext&, const QString& text) { g_messages.push_back(text.toStdString()); }

// Checks each name in table order, found exactly, upper-cased and lower-cased, so the lookup
// ignores case.
TEST(Skins, TableHoldsThirteenNamesInMenuOrder) {
  const char* names[] = {"Morden", "Green Morph", "WinAqua", "Blue Morph", "X Factor", "Progressive Blue", "Sky",
                         "Ampix",  "Ampix #2",    "Chrome",  "Sport",      "Cloud",    "Exclusive"};
  for (int i = 0; i < kSkinCount; ++i) {
    EXPECT_STREQ(SkinTable[i].name, names[i]);
    EXPECT_EQ(FindSkin(names[i]), i);
    EXPECT_EQ(FindSkin(QString(names[i]).toUpper()), i);
    EXPECT_EQ(FindSkin(QString(names[i]).toLower()), i);
  }
  // The table carries a null name one past kSkinCount, which ends it.
  EXPECT_EQ(SkinTable[kSkinCount].name, nullptr);
  EXPECT_EQ(FindSkin(""), -1);
  // "Ampix #" is a prefix of "Ampix #2" and must not match it: only whole names are found.
  EXPECT_EQ(FindSkin("Ampix #"), -1);
  EXPECT_EQ(FindSkin(QString()), -1);
}

// The tick alone picks the default skin, here always 0 or 1: ticks 1 and 7 give 1; 0, 2, 3, 8 and
// the largest tick give 0. A missing or unknown stored name falls back to that pick, while a known
// name, in any case, wins over every tick.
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

// One window with a control of each common kind, so that a single grab shows most of what a sheet
// styles.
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

  // SHA-1 of each skin's grab; as many distinct hashes as skins means no two skins draw the window
  // alike.
  QSet<QByteArray> looks;
  for (int i = 0; i < kSkinCount; ++i) {
    SCOPED_TRACE(SkinTable[i].name);
    const QString sheet = SkinStyleSheet(i);
    ASSERT_FALSE(sheet.isEmpty());
    g_messages.clear();
    // The handler is in place only around ApplySkin and the grab, so only messages caused by
    // applying this sheet are collected.
    const QtMessageHandler previous = qInstallMessageHandler(Collect);
    ASSERT_TRUE(ApplySkin(i));
    const QImage image = window.grab().toImage();
    qInstallMessageHandler(previous);
    for (const std::string& m : g_messages) {
      EXPECT_EQ(m.find("parse"), std::string::npos) << m;
    }
    // Skins are style sheets over the fusion base style: applying one must leave the base style as
    // it is.
    EXPECT_EQ(ServicesTestEnvironment::BaseStyleName(), "fusion");
    EXPECT_EQ(qApp->styleSheet(), sheet);
    looks.insert(
        QCryptographicHash::hash(QByteArrayView(image.constBits(), image.sizeInBytes()), QCryptographicHash::Sha1));
  }
  EXPECT_EQ(looks.size(), kSkinCount);
}

// Skin 3 is applied first so a known sheet is in place; -1, kSkinCount (one past the end) and 1000
// must each be refused by ApplySkin and SelectSkin and give an empty sheet, leaving that sheet
// unchanged.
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

// SelectSkin both applies and stores the name. A clock of 0 would pick skin 0 by the tick table,
// so LoadSkin returning 1 shows that the stored name won.
TEST(Skins, ChooserPickAppliesAndStoresAtOnce) {
  ASSERT_TRUE(SelectSkin(FindSkin("Green Morph")));
  EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(1));
  EXPECT_EQ(ReadSkinName(), "Green Morph");
  // The next start picks it up whatever the clock says.
  EXPECT_EQ(LoadSkin([] { return std::uint64_t{0}; }), 1);
}

using skin_measure::Contrast;
using skin_measure::Hex;
using skin_measure::ReadInk;

// The text area of a control in its own grab: inside its frame.
QRect Inside(const QWidget* w, int margin = 3) { return w->rect().adjusted(margin, margin, -margin, -margin); }

// Each pair sits in the same window, so both grabs share the skin's background and differ only in
// the enabled state.
TEST(Skins, DisabledControlsOfEveryKindFadeUnderEverySkin) {
  // Each kind twice, the second disabled.
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  struct Pair {
    const char* kind;
    QWidget* on;
    QWidget* off;
  };
  std::vector<Pair> pairs;
  auto add = [&](const char* kind, QWidget* on, QWidget* off) {
    layout->addWidget(on);
    layout->addWidget(off);
    off->setEnabled(false);
    pairs.push_back({kind, on, off});
  };
  add("label", new QLabel("From 00:00:00"), new QLabel("From 00:00:00"));
  add("line edit", new QLineEdit("00:01:30"), new QLineEdit("00:01:30"));
  // Both spin boxes show the same value, so their grabs hold the same digits and differ only in
  // colour.
  auto spin = [] {
    auto* s = new QSpinBox;
    s->setRange(0, 999);
    s->setValue(888);
    return s;
  };
  add("spin box", spin(), spin());
  auto list = [] {
    auto* l = new QListWidget;
    l->addItem("Convert All");
    l->addItem("Chapter #0 ");
    l->setFixedHeight(50);
    return l;
  };
  add("list", list(), list());
  add("check box", new QCheckBox("Hide Main Window"), new QCheckBox("Hide Main Window"));
  add("button", new QPushButton("Create new clip"), new QPushButton("Create new clip"));
  window.resize(260, 520);
  window.show();

  // Menus are popups drawn apart from the window, so one enabled and one disabled entry are
  // measured on their own.
  QMenu menu;
  QAction* on_entry = menu.addAction("Change Skin ...");
  QAction* off_entry = menu.addAction("Output Frame Rate");
  off_entry->setEnabled(false);

  for (int i = 0; i < kSkinCount; ++i) {
    SCOPED_TRACE(SkinTable[i].name);
    ASSERT_TRUE(ApplySkin(i));
    QCoreApplication::processEvents();
    for (const Pair& p : pairs) {
      SCOPED_TRACE(p.kind);
      const auto on = ReadInk(p.on->grab().toImage(), Inside(p.on));
      const auto off = ReadInk(p.off->grab().toImage(), Inside(p.off));
      // Enabled text reads well; disabled text is still there, but its
      // colour is far from the enabled text's.
      EXPECT_GE(on.contrast, 4.0) << Hex(on.ink) << " on " << Hex(on.background);
      EXPECT_GE(off.contrast, 1.6) << Hex(off.ink) << " on " << Hex(off.background);
      EXPECT_GE(Contrast(on.ink, off.ink), 2.0) << Hex(on.ink) << " / " << Hex(off.ink);
    }
    // The popup is shown and events processed before the grab, so it is laid out and
    // actionGeometry gives its entries' rectangles.
    menu.popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    const QImage shot = menu.grab().toImage();
    // Each entry's rectangle is trimmed by two pixels left and right and one top and bottom, so
    // the reading stays inside that entry.
    const auto on = ReadInk(shot, menu.actionGeometry(on_entry).adjusted(2, 1, -2, -1));
    const auto off = ReadInk(shot, menu.actionGeometry(off_entry).adjusted(2, 1, -2, -1));
    // Hidden before the next skin, so each skin opens the menu afresh.
    menu.hide();
    EXPECT_GE(on.contrast, 4.0) << "menu " << Hex(on.ink) << " on " << Hex(on.background);
    EXPECT_GE(off.contrast, 1.6) << "menu " << Hex(off.ink) << " on " << Hex(off.background);
    EXPECT_GE(Contrast(on.ink, off.ink), 2.0) << "menu " << Hex(on.ink) << " / " << Hex(off.ink);
  }
}

TEST(Skins, SpinBoxArrowsAndCheckBoxIndicatorsShowUnderEverySkin) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* spin = new QSpinBox;
  spin->setRange(0, 10);
  spin->setValue(5);  // both ways open
  layout->addWidget(spin);
  auto* unchecked = new QCheckBox("Hide Main Window");
  auto* checked = new QCheckBox("Hide Main Window");
  checked->setChecked(true);
  layout->addWidget(unchecked);
  layout->addWidget(checked);
  window.resize(200, 120);
  window.show();
  for (int i = 0; i < kSkinCount; ++i) {
    SCOPED_TRACE(SkinTable[i].name);
    ASSERT_TRUE(ApplySkin(i));
    QCoreApplication::processEvents();

    // The option is filled by hand with both steps enabled and every sub-control, so
    // subControlRect returns the rectangles the skin draws the two buttons in.
    QStyleOptionSpinBox spin_option;
    spin_option.initFrom(spin);
    spin_option.subControls = QStyle::SC_All;
    spin_option.buttonSymbols = spin->buttonSymbols();
    spin_option.frame = true;
    spin_option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    const QImage spin_shot = spin->grab().toImage();
    for (auto control : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
      const QRect button = spin->style()->subControlRect(QStyle::CC_SpinBox, &spin_option, control, spin);
      // A button wide enough to press, with an arrow of several pixels.
      EXPECT_GE(button.width(), 10);
      EXPECT_GE(button.height(), 6);
      // With an ink threshold of 2.5, at least 4 strong pixels inside the button count as a
      // visible arrow.
      const auto arrow = ReadInk(spin_shot, button.adjusted(2, 1, -2, -1), 2.5);
      EXPECT_GE(arrow.strong, 4) << (control == QStyle::SC_SpinBoxUp ? "up " : "down ") << Hex(arrow.ink) << " on "
                                 << Hex(arrow.background);
    }

    // Both indicators' pixels are kept to compare the unchecked box with the checked one.
    QImage box_shots[2];
    for (int k = 0; k < 2; ++k) {
      QCheckBox* box = k == 0 ? unchecked : checked;
      QStyleOptionButton option;
      option.initFrom(box);
      option.text = box->text();
      const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
      const QImage shot = box->grab().toImage();
      box_shots[k] = shot.copy(indicator);
      // The box's frame against the window's colour around it.
      const QRgb around = shot.pixel(box->width() - 2, box->height() / 2);
      const auto frame = ReadInk(shot, indicator);
      // The highest contrast of any indicator pixel with the colour beside the box: one pixel of
      // frame or mark reaching 3.0 is enough.
      double best = 1;
      for (int y = indicator.top(); y <= indicator.bottom(); ++y)
        for (int x = indicator.left(); x <= indicator.right(); ++x)
          best = std::max(best, Contrast(shot.pixel(x, y), around));
      EXPECT_GE(best, 3.0) << (k ? "checked" : "unchecked") << " box on " << Hex(around) << ", ink " << Hex(frame.ink);
    }
    // The mark shows: checked and unchecked boxes differ inside.
    EXPECT_NE(box_shots[0], box_shots[1]);
  }
}

// Both icons are taken once under skin 0 and painted again after each later skin, so their colours
// must follow the skin now in force, not the one they were taken under.
TEST(Skins, StandardIconsAreDrawnInTheSkinsColours) {
  ASSERT_TRUE(ApplySkin(0));
  // Taken once, as the main window takes its icons, and painted later.
  const QIcon clip = QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
  const QIcon convert = QApplication::style()->standardIcon(QStyle::SP_MediaSeekForward);
  QSet<QByteArray> looks;
  for (int i = 0; i < kSkinCount; ++i) {
    SCOPED_TRACE(SkinTable[i].name);
    ASSERT_TRUE(ApplySkin(i));
    // The colours the program uses now must match those read back from the skin's own sheet.
    const SkinColours colours = CurrentSkinColours();
    EXPECT_EQ(colours.text, SkinColoursOf(SkinStyleSheet(i)).text);
    for (const QIcon& icon : {clip, convert}) {
      ASSERT_FALSE(icon.isNull());
      // Over the skin's background, as on a tool button.
      QImage on_skin(24, 24, QImage::Format_RGB32);
      on_skin.fill(colours.background);
      {
        QPainter p(&on_skin);
        icon.paint(&p, on_skin.rect());
      }
      const auto ink = ReadInk(on_skin, on_skin.rect());
      // The background ReadInk finds must be the fill colour, so the icon leaves most of the
      // square showing.
      EXPECT_EQ(ink.background, colours.background.rgb());
      EXPECT_GE(ink.contrast, 4.0) << Hex(ink.ink) << " on " << Hex(ink.background);
      EXPECT_GE(ink.strong, 20);
      // Disabled, the icon is still there but fainter.
      const QImage off = icon.pixmap(24, QIcon::Disabled).toImage();
      const QImage on = icon.pixmap(24).toImage();
      // The disabled pixmap must differ from the enabled one, or a disabled tool button would look
      // usable.
      EXPECT_NE(off, on);
      // Raw bytes of each enabled pixmap: two icons under 13 skins give 26 pictures, of which at
      // least 10 must differ.
      looks.insert(QByteArray(reinterpret_cast<const char*>(on.constBits()), on.sizeInBytes()));
    }
  }
  // The icons follow the skin: the 13 skins give more than one look.
  EXPECT_GE(looks.size(), 10);
}

// Non-native, so the dialog is built from Qt widgets and its tool buttons can be found by object
// name.
TEST(Skins, FileDialogToolButtonsShowTheirIcons) {
  ASSERT_TRUE(InstallSkinStyle());  // as the program does before its first window
  QFileDialog dialog(nullptr, QString(), ServicesTestEnvironment::Home());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.resize(640, 420);
  dialog.show();
  QCoreApplication::processEvents();
  const char* names[] = {"backButton",      "forwardButton",  "toParentButton",
                         "newFolderButton", "listModeButton", "detailModeButton"};
  for (int i = 0; i < kSkinCount; ++i) {
    SCOPED_TRACE(SkinTable[i].name);
    ASSERT_TRUE(ApplySkin(i));
    QCoreApplication::processEvents();
    for (const char* name : names) {
      SCOPED_TRACE(name);
      auto* button = dialog.findChild<QToolButton*>(name);
      ASSERT_NE(button, nullptr);
      ASSERT_FALSE(button->icon().isNull());
      // Not a blank square: a drawing inside the frame, strong while the
      // button can be used, fainter (history buttons at the start) when not.
      const auto ink = ReadInk(button->grab().toImage(), Inside(button, 2), button->isEnabled() ? 3.0 : 1.8);
      EXPECT_GE(ink.strong, button->isEnabled() ? 12 : 8)
          << Hex(ink.ink) << " on " << Hex(ink.background) << " " << ink.contrast;
    }
  }
  // The picture is kept for viewing only; whether saving worked is not checked.
  dialog.grab().save(QString::fromStdString(sylvo_test::scratch_dir("skin_file_dialog")) + "/file_dialog.png");
}

}  // namespace
