// The wizard as a user meets it with the keyboard: moving the focus through
// every control stores and refuses nothing the user did not change, the Pass
// box holds 1 or 2 and stores only a changed value, the spin boxes carry
// their limits, Esc and destroying a shown wizard run no handler, and the
// source page's frame-rate list shows its entries whole.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTest>
#include <functional>

#include "tests/ui/optionswizard/wizard_test_support.h"
#include "ui/items/item_maker.h"
#include "ui/services/qt_test_env.h"

namespace {

void Settle() { QApplication::processEvents(); }

// Shows the wizard as the active window, so that focus moves for real.
void ShowActive(TSylvoDiscOutputOptionForm& wizard) {
  wizard.show();
  wizard.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
}

// Makes the control's page and sheet the ones shown.
void Reveal(TSylvoDiscOutputOptionForm& wizard, QWidget* control) {
  if (wizard.OptionPageControl->widget(0)->isAncestorOf(control)) {
    wizard.BackBtnClick();
  } else {
    wizard.NextBtnClick();
    for (int s = 0; s < wizard.OutputPageControl->count(); ++s)
      if (wizard.OutputPageControl->widget(s)->isAncestorOf(control)) wizard.OutputPageControl->setCurrentIndex(s);
  }
  Settle();
}

std::string FocusName() {
  QWidget* w = QApplication::focusWidget();
  while (w != nullptr && w->objectName().isEmpty()) w = w->parentWidget();
  return w != nullptr ? w->objectName().toStdString() : "(none)";
}

// Gives every control of the area the focus in turn, then tabs forward and
// back over all of them, failing at the first message box.
void PassThrough(QWidget* area, const MessageLog& log, const std::string& where) {
  const std::vector<QWidget*> controls = Focusable(area);
  ASSERT_FALSE(controls.empty()) << where;
  for (QWidget* w : controls) {
    w->setFocus(Qt::TabFocusReason);
    Settle();
    ASSERT_TRUE(log.texts.empty()) << where << ": leaving for " << FocusName() << ": " << log.texts[0];
  }
  controls.front()->setFocus(Qt::TabFocusReason);
  Settle();
  for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
    for (size_t i = 0; i < controls.size() + 6; ++i) {
      const std::string from = FocusName();
      QTest::keyClick(QApplication::focusWidget(), key);
      Settle();
      ASSERT_TRUE(log.texts.empty()) << where << ": tab from " << from << ": " << log.texts[0];
    }
  }
}

// The records of an item as the main window makes them: the bare defaults
// (profile -1) or one of the output profiles applied.
void MakeItem(TestItem& item, int profile) {
  if (profile < 0) {
    opt_set_defaults(&item.Options);
    std::snprintf(item.Options.source_path, sizeof item.Options.source_path, "/videos/movie.vob");
    opt_set_output_file(&item.Options, "/outputs/movie.mpg");
    // A gain the whole-number box cannot show stays as it is.
    item.Source.AudioGain = 2.5;
  } else {
    ASSERT_EQ(opt_apply_profile(&opt_output_profiles[profile], &item.Options), 0) << profile;
  }
  // The engine's rate is the output's, as for every item made.
  FollowOutputRate(&item.Source, item.Options);
}

// The comparison itself: a copy is equal, and a change of a plain field, a
// text or the codec option list is seen.
TEST(RecordBytes, EqualForACopyAndDifferentForAnyChange) {
  TestItem item;
  const std::vector<uint8_t> before = RecordBytes(item.Options);
  const std::vector<std::function<void(_ENC_OPTIONS&)>> changes = {
      [](_ENC_OPTIONS&) {},
      [](_ENC_OPTIONS& o) { o.pass = 1; },
      [](_ENC_OPTIONS& o) { o.video_qscale = 0.5f; },
      [](_ENC_OPTIONS& o) { o.rc_eq += "x"; },
      [](_ENC_OPTIONS& o) { o.title = "a title long enough to live on the heap"; },
      [](_ENC_OPTIONS& o) { opt_add_codec_option(&o, "mv4", nullptr); },
      [](_ENC_OPTIONS& o) { o.output_file[1023] = 0, o.output_file[0] = 'x'; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    _ENC_OPTIONS copy;
    opt_copy(&copy, &item.Options);
    changes[i](copy);
    EXPECT_EQ(RecordBytes(copy) == before, i == 0) << "change " << i;
    opt_free_strings(&copy);
  }
}

class PassingThrough : public ::testing::TestWithParam<int> {};

TEST_P(PassingThrough, EveryControlOfEverySheetThenFinishLeavesTheRecordAsItWas) {
  TestItem item;
  MakeItem(item, GetParam());
  const std::vector<uint8_t> before = RecordBytes(item.Options);
  const std::string before_text = RecordText(item.Options);
  const _SOURCE_SETTINGS source = item.Source;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  ShowActive(*wizard);

  PassThrough(wizard->OptionPageControl->widget(0), log, "source page");
  QTest::mouseClick(wizard->ControlAs<QPushButton>("NextBtn"), Qt::LeftButton);
  ASSERT_EQ(wizard->OptionPageControl->currentIndex(), 1);
  for (int s = 0; s < wizard->OutputPageControl->count(); ++s) {
    wizard->OutputPageControl->setCurrentIndex(s);
    Settle();
    PassThrough(wizard->OutputPageControl->widget(s), log, wizard->OutputPageControl->tabText(s).toStdString());
  }
  // Last the focus rests in the Q Scale box, and the user finishes from there.
  Reveal(*wizard, wizard->Control("ScaleSpinEdit"));
  wizard->Control("ScaleSpinEdit")->setFocus(Qt::TabFocusReason);
  Settle();
  QTest::mouseClick(wizard->ControlAs<QPushButton>("FinishBtn"), Qt::LeftButton);
  Settle();

  EXPECT_EQ(wizard->result(), QDialog::Accepted);
  EXPECT_TRUE(log.texts.empty()) << log.texts[0];
  EXPECT_EQ(RecordText(item.Options), before_text);
  EXPECT_TRUE(RecordBytes(item.Options) == before);
  EXPECT_EQ(item.Options.pass, 0);
  EXPECT_EQ(item.Options.video_qscale, 0.0f);
  EXPECT_EQ(item.Source.TitleIndex, source.TitleIndex);
  EXPECT_EQ(item.Source.CameraAngle, source.CameraAngle);
  EXPECT_EQ(item.Source.FrameRateIndex, source.FrameRateIndex);
  EXPECT_EQ(item.Source.AudioTrack, source.AudioTrack);
  EXPECT_EQ(item.Source.SubtitleTrack, source.SubtitleTrack);
  EXPECT_EQ(item.Source.AudioGain, source.AudioGain);
  EXPECT_EQ(item.Source.SurroundDownmix, source.SurroundDownmix);
  EXPECT_EQ(item.Source.AvSync, source.AvSync);
  EXPECT_EQ(item.Source.Detect24Hz, source.Detect24Hz);
  EXPECT_EQ(item.Source.Force24Hz, source.Force24Hz);
}

std::string ItemName(const ::testing::TestParamInfo<int>& info) {
  return info.param < 0 ? std::string("Fresh") : "Profile" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(Items, PassingThrough, ::testing::Range(-1, OUTPUT_PROFILE_COUNT), ItemName);

// --- Values the user does change ---------------------------------------------------

struct Typed {
  const char* control;
  int32_t pass;         // the record's pass when the wizard opens
  const char* keys;     // typed over the selected text; null: none
  Qt::Key then;         // the key that follows (Tab leaves the box)
  std::string shown;    // what the box shows afterwards
  std::string stored;   // the field afterwards, as text
  const char* message;  // the refusal; null: none
};

std::string Stored(const _ENC_OPTIONS& o, const char* control) {
  const std::string name = control;
  if (name == "PassSpinEdit") return std::to_string(o.pass);
  if (name == "ScaleSpinEdit") return QString::number(o.video_qscale, 'g', 6).toStdString();
  if (name == "BitrateComboBox") return std::to_string(o.video_bitrate);
  if (name == "MaxScaleSpinEdit") return std::to_string(o.qmax);
  if (name == "MaxMQSSpinEdit") return std::to_string(o.mb_lmax);
  return "?";
}

const Typed kTyped[] = {
    // The Pass box holds 1 or 2 and stores a changed value only; an untouched
    // pass 0 (single pass) shows 1 and stays 0.
    {"PassSpinEdit", 0, nullptr, Qt::Key_Tab, "1", "0", nullptr},
    {"PassSpinEdit", 0, "2", Qt::Key_Tab, "2", "2", nullptr},
    {"PassSpinEdit", 0, nullptr, Qt::Key_Up, "2", "2", nullptr},
    {"PassSpinEdit", 0, nullptr, Qt::Key_Down, "1", "0", nullptr},
    {"PassSpinEdit", 0, "3", Qt::Key_Tab, "1", "0", nullptr},
    {"PassSpinEdit", 0, "0", Qt::Key_Tab, "1", "0", nullptr},
    {"PassSpinEdit", 2, nullptr, Qt::Key_Down, "1", "1", nullptr},
    {"PassSpinEdit", 2, "1", Qt::Key_Tab, "1", "1", nullptr},
    {"PassSpinEdit", 1, nullptr, Qt::Key_Tab, "1", "1", nullptr},
    // Q Scale: untouched 0 passes; a typed value is stored or refused.
    {"ScaleSpinEdit", 0, nullptr, Qt::Key_Tab, "0", "0", nullptr},
    {"ScaleSpinEdit", 0, "5", Qt::Key_Tab, "5", "5", nullptr},
    {"ScaleSpinEdit", 0, "0.005", Qt::Key_Tab, "0.005", "0", "Quantiser Scale must be >= 0.01 and <= 255"},
    {"BitrateComboBox", 0, "0", Qt::Key_Tab, "0", "1150000", "Invalid Video Bitrate!"},
    {"BitrateComboBox", 0, "2000", Qt::Key_Tab, "2000", "2000000", nullptr},
    {"MaxScaleSpinEdit", 0, "32", Qt::Key_Tab, "32", "31", "Max Quantiser Scale must be >= 1 and <= 31"},
    // The macroblock box holds 1 to 277: a longer number is not taken.
    {"MaxMQSSpinEdit", 0, "278", Qt::Key_Tab, "27", "3186", nullptr},
};

class TypedValues : public ::testing::TestWithParam<Typed> {};

TEST_P(TypedValues, AreStoredOrRefusedOnlyWhenChanged) {
  const Typed& c = GetParam();
  TestItem item;
  item.Options.pass = c.pass;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  ShowActive(*wizard);
  QWidget* control = wizard->Control(c.control);
  Reveal(*wizard, control);
  control->setFocus(Qt::TabFocusReason);  // selects the box's text, as tabbing in does
  Settle();
  if (c.keys != nullptr) {
    auto* combo = qobject_cast<QComboBox*>(control);
    if (combo != nullptr) combo->lineEdit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), c.keys);
  }
  QTest::keyClick(QApplication::focusWidget(), c.then);
  Settle();

  EXPECT_EQ(Shown(control), c.shown);
  EXPECT_EQ(Stored(wizard->Work(), c.control), c.stored);
  if (c.message != nullptr) {
    ASSERT_EQ(log.texts.size(), 1u);
    EXPECT_EQ(log.texts[0], c.message);
    // The focus is back in the box: the user corrects the value there.
    EXPECT_TRUE(control->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == control)
        << FocusName();
  } else {
    EXPECT_TRUE(log.texts.empty()) << log.texts[0];
  }
  wizard->hide();
}

std::string TypedName(const ::testing::TestParamInfo<Typed>& info) {
  return std::to_string(info.index) + "_" + info.param.control;
}

INSTANTIATE_TEST_SUITE_P(Table, TypedValues, ::testing::ValuesIn(kTyped), TypedName);

// --- Spin box limits ---------------------------------------------------------------

TEST(WizardSpinBoxes, CarryTheirLimitsAndArrows) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  struct Limits {
    const char* name;
    double low, high;
  };
  const Limits limits[] = {
      {"MaxMQSSpinEdit", 1, 277},
      {"MinMQSSpinEdit", 1, 277},
      {"BFramesSpinEdit", 0, 8},
      {"PassSpinEdit", 1, 2},
  };
  for (const Limits& l : limits) {
    auto* spin = wizard->ControlAs<QDoubleSpinBox>(l.name);
    ASSERT_NE(spin, nullptr) << l.name;
    EXPECT_EQ(spin->minimum(), l.low) << l.name;
    EXPECT_EQ(spin->maximum(), l.high) << l.name;
  }
  for (QAbstractSpinBox* spin : wizard->findChildren<QAbstractSpinBox*>())
    EXPECT_EQ(spin->buttonSymbols(), QAbstractSpinBox::UpDownArrows) << spin->objectName().toStdString();
}

// --- Esc and destroying a shown wizard ---------------------------------------------

struct Leaving {
  const char* control;
  const char* keys;  // typed into it first; null: none
};

const Leaving kLeaving[] = {
    {"PassSpinEdit", nullptr},     {"PassSpinEdit", "2"},          {"ScaleSpinEdit", nullptr},
    {"ScaleSpinEdit", "0.005"},    {"OutputVideoFileEdit", "/x"},  {"TitileEdit", nullptr},
    {"FrameSizeComboBox", "huge"}, {"BitrateComboBox", "0"},       {"PadEdit", "1;0"},
    {"MaxMQSSpinEdit", "300"},     {"TimeStampTimeEdit", nullptr},
};

class LeavingTheWizard : public ::testing::TestWithParam<Leaving> {
 protected:
  void Focus(TSylvoDiscOutputOptionForm& wizard) {
    const Leaving& c = GetParam();
    QWidget* control = wizard.Control(c.control);
    ASSERT_NE(control, nullptr);
    Reveal(wizard, control);
    control->setFocus(Qt::TabFocusReason);
    Settle();
    if (c.keys != nullptr) QTest::keyClicks(QApplication::focusWidget(), c.keys);
    Settle();
    ASSERT_TRUE(control == QApplication::focusWidget() || control->isAncestorOf(QApplication::focusWidget()));
  }
};

TEST_P(LeavingTheWizard, EscClosesWithoutAMessageOrAStore) {
  TestItem item;
  const std::vector<uint8_t> before = RecordBytes(item.Options);
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  ShowActive(*wizard);
  Focus(*wizard);
  log.texts.clear();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  Settle();
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(wizard->result(), QDialog::Rejected);
  EXPECT_TRUE(log.texts.empty()) << log.texts[0];
  wizard.reset();
  Settle();
  EXPECT_TRUE(log.texts.empty()) << log.texts[0];
  EXPECT_TRUE(RecordBytes(item.Options) == before);
}

// Destroyed while shown, with the focus (and perhaps a typed value) in a
// control: the focus leaves it while the wizard's own members are gone.
TEST_P(LeavingTheWizard, DestroyingTheShownWizardRunsNoHandler) {
  TestItem item;
  const std::vector<uint8_t> before = RecordBytes(item.Options);
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  ShowActive(*wizard);
  Focus(*wizard);
  const size_t shown = log.texts.size();
  wizard.reset();
  Settle();
  EXPECT_EQ(log.texts.size(), shown);
  EXPECT_TRUE(RecordBytes(item.Options) == before);
}

std::string LeavingName(const ::testing::TestParamInfo<Leaving>& info) {
  return std::to_string(info.index) + "_" + info.param.control;
}

INSTANTIATE_TEST_SUITE_P(Table, LeavingTheWizard, ::testing::ValuesIn(kLeaving), LeavingName);

// A click on Cancel with a value being typed closes the wizard at once.
TEST(LeavingTheWizardByCancel, ClickOnCancelChecksNothing) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  ShowActive(*wizard);
  QWidget* scale = wizard->Control("ScaleSpinEdit");
  Reveal(*wizard, scale);
  scale->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(QApplication::focusWidget(), "0.005");
  QTest::mouseClick(wizard->ControlAs<QPushButton>("CancelBtn"), Qt::LeftButton);
  Settle();
  EXPECT_EQ(wizard->result(), QDialog::Rejected);
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_TRUE(log.texts.empty()) << log.texts[0];
}

// --- The source page's frame-rate list ---------------------------------------------

TEST(WizardFrameRateList, ShowsItsLongestEntryWhole) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  ShowActive(*wizard);
  auto* rate = wizard->ControlAs<QComboBox>("FrameRateComboBox1");
  int longest = 0;
  for (int i = 0; i < rate->count(); ++i)
    longest = std::max(longest, rate->fontMetrics().horizontalAdvance(rate->itemText(i)));
  ASSERT_GT(longest, 0);
  // The field the box draws its text in.
  QStyleOptionComboBox option;
  option.initFrom(rate);
  option.rect = rate->rect();
  option.frame = true;
  option.editable = false;
  const QRect field = rate->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, rate);
  EXPECT_GE(field.width(), longest) << "box " << rate->width();
  // And its list.
  rate->showPopup();
  Settle();
  QAbstractItemView* view = rate->view();
  EXPECT_GE(view->viewport()->width(), longest);
  for (int i = 0; i < rate->count(); ++i)
    EXPECT_GE(view->visualRect(rate->model()->index(i, 0)).width(),
              rate->fontMetrics().horizontalAdvance(rate->itemText(i)));
  rate->hidePopup();
  wizard->hide();
}

}  // namespace
