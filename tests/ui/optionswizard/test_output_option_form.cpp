// The wizard as a whole: what it shows for a record, the profile change and
// its lists, the source page, navigation, Finish and Cancel.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/ui/optionswizard/wizard_test_support.h"
#include "ui/dialogs/rect_form.h"
#include "ui/optionswizard/option_lists.h"
#include "ui/services/qt_test_env.h"

namespace {

// Gathers every item text of a combo box in order, so a whole list can be compared at once.
QStringList Texts(QComboBox* combo) {
  QStringList texts;
  for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
  return texts;
}

// Matches the profile by the start of its text, because the items carry an extension suffix such
// as " (*.mp3)". It then calls OutputProfileComboBoxChange directly so the wizard reacts as it
// would to the user's choice.
void ChooseProfile(TSylvoDiscOutputOptionForm& wizard, const char* name) {
  QComboBox* profiles = wizard.ControlAs<QComboBox>("OutputProfileComboBox");
  const int index = profiles->findText(name, Qt::MatchStartsWith);
  // ASSERT inside a void helper returns only from the helper. A missing profile is reported, but
  // the calling test goes on.
  ASSERT_GE(index, 0) << name;
  profiles->setCurrentIndex(index);
  wizard.OutputProfileComboBoxChange();
}

// The default TestItem opens on the Video CD preset. Each control's shown text is checked against
// that preset and the item's own values.
TEST(OutputOptionForm, ShowsTheVideoCdPreset) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  auto shown = [&](const char* name) { return Shown(wizard->Control(name)); };
  EXPECT_EQ(shown("OutputProfileComboBox"), "VideoCD Format (*.mpg)");
  // The profile combo holds one entry per output profile.
  EXPECT_EQ(Texts(wizard->ControlAs<QComboBox>("OutputProfileComboBox")).size(), OUTPUT_PROFILE_COUNT);
  EXPECT_EQ(shown("OutputVideoFileEdit"), "/outputs/movie.mpg");
  // rfind with position 0 returns 0 only when the text starts with "vcd - ", so the muxer's
  // description after the dash is left free.
  EXPECT_EQ(shown("VideoFormatComboBox").rfind("vcd - ", 0), 0u) << shown("VideoFormatComboBox");
  EXPECT_EQ(shown("BitrateComboBox"), "1150");
  EXPECT_EQ(shown("TargetComboBox"), "ntsc-vcd");
  EXPECT_EQ(shown("BufSizeSpinEdit"), "320");
  EXPECT_EQ(shown("BufSizeCheckBox"), "on");
  EXPECT_EQ(shown("AudioBitrateComboBox"), "224");
  EXPECT_EQ(shown("FrameSizeComboBox"), "352x240 - VCD compliant NTSC");
  EXPECT_EQ(shown("FrameRateComboBox"), "29.97 - NTSC");
  EXPECT_EQ(shown("MaxLFSpinEdit"), "31");
  EXPECT_EQ(shown("MinLFSpinEdit"), "2");
  EXPECT_EQ(shown("IBiasCheckBox"), "off");
  EXPECT_EQ(shown("IBiasSpinEdit"), "0");
  // Each number edit is enabled only while its checkbox is on. IBias is off and disabled, while
  // BufSize is on and enabled.
  EXPECT_FALSE(wizard->Control("IBiasSpinEdit")->isEnabled());
  EXPECT_TRUE(wizard->Control("BufSizeSpinEdit")->isEnabled());
  EXPECT_EQ(shown("MEComboBox"), "epzs");
  EXPECT_EQ(shown("VideoCodecComboBox"), "mpeg1video");
  EXPECT_EQ(shown("AudioComboBox"), "mp2");
  EXPECT_EQ(shown("ChannelComboBox"), "2 (Stereo)");
  EXPECT_EQ(shown("PFComboBox"), "yuv420p");
  EXPECT_EQ(shown("TimeStampTimeEdit"), "00:00:00");
  EXPECT_EQ(shown("CMPCheckBox"), "off");
  EXPECT_EQ(shown("CMPSpinEdit"), "0");
  // On this page the frame-rate combo offers exactly these three rates, in this order.
  EXPECT_EQ(Texts(wizard->FrameRateComboBox), QStringList({"25 - PAL", "29.97 - NTSC", "23.98 - FILM"}));
  EXPECT_EQ(wizard->OutputPageControl->currentIndex(), 0);
}

// Codec options stored in the record. An option with a value sets both its checkbox and its edit.
// "mv4", added with no value, shows only as a checked box. "qpel", never added, shows off.
TEST(OutputOptionForm, ShowsCodecOptionsOfTheRecord) {
  TestItem item;
  opt_add_codec_option(&item.Options, "lumi_mask", "0.05");
  opt_add_codec_option(&item.Options, "cmp", "2");
  opt_add_codec_option(&item.Options, "mv4", nullptr);
  item.Options.audio_channels = 6;
  item.Options.frame_rate = 30;
  item.Options.frame_rate_base = 1;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  auto shown = [&](const char* name) { return Shown(wizard->Control(name)); };
  EXPECT_EQ(shown("LUMIMaskCheckBox"), "on");
  EXPECT_EQ(shown("LUMIMaskSpinEdit"), "0.05");
  EXPECT_EQ(shown("CMPSpinEdit"), "2");
  EXPECT_EQ(shown("MV4CheckBox"), "on");
  EXPECT_EQ(shown("QPELCheckBox"), "off");
  // Six channels match no entry of the channel combo, so no item is selected rather than a wrong
  // one.
  EXPECT_EQ(wizard->ControlAs<QComboBox>("ChannelComboBox")->currentIndex(), -1);
  // 30/1 is not one of the listed rates, so it is shown as a plain number with two decimals.
  EXPECT_EQ(shown("FrameRateComboBox"), "30.00");
  // A 30/1 record has no target.
  EXPECT_EQ(wizard->ControlAs<QComboBox>("TargetComboBox")->currentIndex(), -1);
}

// Changes profile several times in a row. Each change must refill the page's lists from the new
// profile's page, not add to the old ones.
TEST(OutputOptionForm, ProfileChangeRefillsTheLists) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  auto combo = [&](const char* name) { return wizard->ControlAs<QComboBox>(name); };
  QCheckBox* dv = wizard->ControlAs<QCheckBox>("DVCheckBox");

  ChooseProfile(*wizard, "MP3 - MPEG Layer-3 Audio");
  // MP3 offers no video encoders. The DV box is checked and locked, and the target combo stays
  // visible but is empty and disabled.
  EXPECT_EQ(combo("VideoCodecComboBox")->count(), 0);
  EXPECT_TRUE(dv->isChecked());
  EXPECT_FALSE(dv->isEnabled());
  EXPECT_FALSE(combo("TargetComboBox")->isHidden());
  EXPECT_FALSE(combo("TargetComboBox")->isEnabled());
  EXPECT_EQ(combo("TargetComboBox")->count(), 0);
  EXPECT_TRUE(Texts(combo("AudioComboBox")).contains("mp2"));
  EXPECT_EQ(std::string(wizard->Work().profile_name), "MP3 - MPEG Layer-3 Audio");
  // The output file's extension follows the profile, so movie.mpg becomes movie.mp3.
  EXPECT_EQ(std::string(wizard->Work().output_file), "/outputs/movie.mp3");
  EXPECT_EQ(Shown(combo("OutputProfileComboBox")), "MP3 - MPEG Layer-3 Audio (*.mp3)");

  ChooseProfile(*wizard, "VideoCD Format");
  EXPECT_TRUE(dv->isEnabled());
  // The presets write the video switch afresh, so Video CD brings the video back.
  EXPECT_FALSE(dv->isChecked());
  EXPECT_EQ(wizard->Work().video_disable, 0);
  EXPECT_EQ(Texts(combo("TargetComboBox")), QStringList({"pal-vcd", "ntsc-vcd", "film-vcd"}));
  EXPECT_TRUE(combo("TargetComboBox")->isEnabled());
  EXPECT_EQ(Texts(combo("VideoCodecComboBox")), QStringList({"mpeg1video"}));
  // Video CD offers 14 audio bitrates ending at 320. Super VideoCD below offers 15 ending at 448.
  EXPECT_EQ(combo("AudioBitrateComboBox")->count(), 14);
  EXPECT_EQ(combo("AudioBitrateComboBox")->itemText(13), "320");
  // The Video CD page offers two muxers, mpeg and vcd, as the option-list test pins.
  EXPECT_EQ(Texts(combo("VideoFormatComboBox")).size(), 2);

  ChooseProfile(*wizard, "Super VideoCD Format");
  EXPECT_EQ(combo("AudioBitrateComboBox")->count(), 15);
  EXPECT_EQ(combo("AudioBitrateComboBox")->itemText(14), "448");
  // The MPEG-2 page's targets list the DVD presets after the SVCD ones, and the preset selects
  // ntsc-svcd.
  EXPECT_EQ(Texts(combo("TargetComboBox")),
            QStringList({"pal-svcd", "ntsc-svcd", "film-svcd", "pal-dvd", "ntsc-dvd", "film-dvd"}));
  EXPECT_EQ(Shown(combo("TargetComboBox")), "ntsc-svcd");
  EXPECT_EQ(Shown(wizard->Control("ScanOffsetCheckBox")), "on");
  EXPECT_EQ(Shown(combo("FrameSizeComboBox")), "480x480 - SVCD compliant NTSC");

  ChooseProfile(*wizard, "AVI - Audio-Video Interleaved");
  // The AVI video combo shows one entry per encoder of the AVI page list, and the AVI preset
  // selects msmpeg4.
  EXPECT_EQ(combo("VideoCodecComboBox")->count(), static_cast<int>(PageLists(PROFILE_PAGES_AVI).VideoCodecs.size()));
  EXPECT_EQ(Shown(combo("VideoCodecComboBox")), "msmpeg4");
  EXPECT_FALSE(combo("TargetComboBox")->isEnabled());
  EXPECT_EQ(std::string(wizard->Work().output_file), "/outputs/movie.avi");
}

TEST(OutputOptionForm, AProfileWhoseOutputNameWouldNotFitIsRefused) {
  TestItem item;
  // A name without extension that fills the record: ".mp3" would not fit.
  const std::string full = "/outputs/" + std::string(1014, 'm');
  ASSERT_EQ(opt_set_output_file(&item.Options, full.c_str()), 0);
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  auto combo = [&](const char* name) { return wizard->ControlAs<QComboBox>(name); };
  ChooseProfile(*wizard, "MP3 - MPEG Layer-3 Audio");
  ASSERT_EQ(log.texts.size(), 1u);
  // Only the start of the message is pinned. The quote holds the file name without its folder, cut
  // after 61 characters and followed by "...".
  EXPECT_EQ(log.texts[0].rfind("The output filename is too long! \"" + std::string(61, 'm') +
                                   "...\" with its folder has 1027 bytes; at most 1023 fit.",
                               0),
            0u)
      << log.texts[0];
  EXPECT_EQ(log.captions[0], "ERROR");
  // Nothing changed, and the list shows the record's profile again.
  EXPECT_EQ(std::string(wizard->Work().output_file), full);
  EXPECT_EQ(std::string(wizard->Work().profile_name), "VideoCD Format");
  EXPECT_EQ(wizard->Work().video_disable, 0);
  EXPECT_EQ(Shown(combo("OutputProfileComboBox")), "VideoCD Format (*.mpg)");
  EXPECT_EQ(Texts(combo("VideoCodecComboBox")), QStringList({"mpeg1video"}));
}

// With a profile name that matches no profile, the combo selects nothing and SelectedProfile falls
// back to the first profile. The lists stay the starting ones: every muxer, 12 targets and no
// codecs.
TEST(OutputOptionForm, UnknownProfileKeepsTheStartingLists) {
  TestItem item;
  std::snprintf(item.Options.profile_name, sizeof item.Options.profile_name, "No such profile");
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  auto combo = [&](const char* name) { return wizard->ControlAs<QComboBox>(name); };
  EXPECT_EQ(combo("OutputProfileComboBox")->currentIndex(), -1);
  EXPECT_EQ(wizard->SelectedProfile(), &opt_output_profiles[0]);
  EXPECT_EQ(combo("VideoFormatComboBox")->count(), static_cast<int>(AllMuxersByName().size()));
  EXPECT_EQ(combo("TargetComboBox")->count(), 12);
  EXPECT_EQ(combo("VideoCodecComboBox")->count(), 0);
  EXPECT_EQ(combo("AudioComboBox")->count(), 0);
}

// Choosing a target applies its preset to the working record and refreshes the size and rate
// combos. pal-vcd gives 352x288 at 25 fps, with no message.
TEST(OutputOptionForm, TargetChoiceAppliesThePresetAndShowsIt) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  QComboBox* targets = wizard->ControlAs<QComboBox>("TargetComboBox");
  targets->setCurrentIndex(targets->findText("pal-vcd"));
  wizard->TargetComboBoxChange();
  EXPECT_EQ(wizard->Work().frame_width, 352);
  EXPECT_EQ(wizard->Work().frame_height, 288);
  // The record keeps rate and base apart, so they are compared as a quotient. 25/1 and any equal
  // fraction both pass.
  EXPECT_EQ(wizard->Work().frame_rate * 1.0 / wizard->Work().frame_rate_base, 25.0);
  EXPECT_EQ(Shown(targets), "pal-vcd");
  EXPECT_EQ(Shown(wizard->FrameSizeComboBox), "352x288 - VCD compliant PAL");
  EXPECT_EQ(Shown(wizard->FrameRateComboBox), "25 - PAL");
  EXPECT_TRUE(log.texts.empty());
}

// A time typed and left is stored as a nonzero timestamp. Showing the record again must give back
// the same time of day.
TEST(OutputOptionForm, TimeStampRoundTripsAsTimeOfDay) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  QWidget* stamp = wizard->Control("TimeStampTimeEdit");
  Enter(stamp, "12:34:56");
  wizard->ControlExit(stamp);
  EXPECT_NE(wizard->Work().timestamp, 0);
  wizard->ShowOptions(wizard->Options());
  EXPECT_EQ(Shown(stamp), "12:34:56");
}

// --- Source page -------------------------------------------------------------

TEST(OutputOptionForm, SourcePageShowsTheItemsChoices) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  auto combo = [&](const char* name) { return wizard->ControlAs<QComboBox>(name); };
  // The item's three titles fill the segment combo, with its stored title 1 selected. The subtitle
  // combo index equals the stored subtitle track because "None" occupies index 0.
  EXPECT_EQ(combo("SegmentComboBox")->count(), 3);
  EXPECT_EQ(combo("SegmentComboBox")->currentIndex(), 1);
  EXPECT_EQ(Texts(combo("TrackComboBox")), QStringList({"Title 1 audio 0", "Title 1 audio 1", "Title 1 audio 2"}));
  EXPECT_EQ(combo("TrackComboBox")->currentIndex(), 1);
  EXPECT_EQ(Texts(combo("SubTitleComboBox")), QStringList({"None", "Title 1 subtitle 0", "Title 1 subtitle 1"}));
  EXPECT_EQ(combo("SubTitleComboBox")->currentIndex(), 2);
  EXPECT_EQ(combo("AngleComboBox")->currentIndex(), 3);
  EXPECT_EQ(combo("FrameRateComboBox1")->currentText(), "29.97 (NTSC)");
  EXPECT_EQ(Shown(wizard->Control("VolumeSpinEdit2")), "4");

  // Another segment and back: the item's stored choice returns.
  combo("SegmentComboBox")->setCurrentIndex(0);
  // Title 0 has two tracks and one subtitle, so the stored subtitle choice 2 matches no entry
  // there.
  wizard->SegmentComboBoxChange();
  EXPECT_EQ(combo("TrackComboBox")->count(), 2);
  EXPECT_EQ(combo("SubTitleComboBox")->currentIndex(), -1) << "title 0 has one subtitle";
  // A track picked on title 0 is not carried back to title 1. The item's stored choices are shown
  // again.
  combo("TrackComboBox")->setCurrentIndex(0);
  combo("SegmentComboBox")->setCurrentIndex(1);
  wizard->SegmentComboBoxChange();
  EXPECT_EQ(combo("TrackComboBox")->currentIndex(), 1);
  EXPECT_EQ(combo("SubTitleComboBox")->currentIndex(), 2);
}

// Title 5 lies beyond the item's three titles. The wizard selects the first title and writes 0
// back to the item even though it is then cancelled.
TEST(OutputOptionForm, TitleIndexOutOfRangeIsResetForGood) {
  TestItem item;
  item.Source.TitleIndex = 5;
  MessageLog log;
  {
    // The inner scope destroys the wizard before the item is checked.
    auto wizard = OpenWizard(item, log);
    EXPECT_EQ(wizard->ControlAs<QComboBox>("SegmentComboBox")->currentIndex(), 0);
    wizard->reject();
  }
  EXPECT_EQ(item.Source.TitleIndex, 0);
}

TEST(OutputOptionForm, ItemWithoutTitlesKeepsItsTrackChoices) {
  TestItem item;
  _TITLE_LIST none{};
  MessageLog log;
  // Built directly rather than through OpenWizard, so that an empty title list can be passed. The
  // item's track choices must survive Finish unchanged.
  TSylvoDiscOutputOptionForm wizard(nullptr, item.Options, item.Source, item.Convert, &none);
  wizard.SetMessageBox(log.Box());
  EXPECT_EQ(wizard.ControlAs<QComboBox>("SegmentComboBox")->count(), 0);
  EXPECT_EQ(wizard.ControlAs<QComboBox>("TrackComboBox")->count(), 0);
  EXPECT_EQ(Texts(wizard.ControlAs<QComboBox>("SubTitleComboBox")), QStringList({"None"}));
  wizard.FinishBtnClick();
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
  EXPECT_EQ(item.Source.TitleIndex, 0);  // reset when the wizard opened
  EXPECT_EQ(item.Source.AudioTrack, 1);
  EXPECT_EQ(item.Source.SubtitleTrack, 2);
}

// --- Navigation ------------------------------------------------------------------

TEST(OutputOptionForm, NextAndBackWalkTheTwoPages) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  QWidget* next = wizard->Control("NextBtn");
  QWidget* back = wizard->Control("BackBtn");
  EXPECT_EQ(wizard->OptionPageControl->currentIndex(), 0);
  // The window title names the current page. Back does nothing on the first page, and Next does
  // nothing on the last.
  EXPECT_EQ(wizard->windowTitle(), "DVD Output Wizard - Inputting options");
  EXPECT_FALSE(back->isEnabled());
  wizard->BackBtnClick();
  EXPECT_EQ(wizard->OptionPageControl->currentIndex(), 0);
  wizard->NextBtnClick();
  EXPECT_EQ(wizard->OptionPageControl->currentIndex(), 1);
  EXPECT_EQ(wizard->windowTitle(), "DVD Output Wizard - Outputting options");
  EXPECT_FALSE(next->isEnabled());
  EXPECT_TRUE(back->isEnabled());
  wizard->NextBtnClick();
  EXPECT_EQ(wizard->OptionPageControl->currentIndex(), 1);
  wizard->BackBtnClick();
  EXPECT_EQ(wizard->OptionPageControl->currentIndex(), 0);
  EXPECT_TRUE(next->isEnabled());
  EXPECT_FALSE(back->isEnabled());
}

TEST(OutputOptionForm, FocusControlOpensItsSheet) {
  struct Case {
    // A pointer to a combo member lets one loop reach the same control in each fresh wizard.
    QComboBox* TSylvoDiscOutputOptionForm::*control;
    int sheet;
  };
  for (const Case c : {Case{&TSylvoDiscOutputOptionForm::SampleRateComboBox, 2},
                       Case{&TSylvoDiscOutputOptionForm::FrameSizeComboBox, 1},
                       Case{&TSylvoDiscOutputOptionForm::FrameRateComboBox, 1}}) {
    TestItem item;
    MessageLog log;
    auto wizard = OpenWizard(item, log);
    // Setting FocusControl before show makes the wizard open the output page on the sheet holding
    // that control and then clear FocusControl.
    wizard->FocusControl = (*wizard).*c.control;
    wizard->show();
    EXPECT_EQ(wizard->OptionPageControl->currentIndex(), 1);
    EXPECT_EQ(wizard->OutputPageControl->currentIndex(), c.sheet);
    EXPECT_EQ(wizard->windowTitle(), "DVD Output Wizard - Outputting options");
    EXPECT_EQ(wizard->FocusControl, nullptr);
    EXPECT_FALSE(wizard->Control("NextBtn")->isEnabled());
    EXPECT_TRUE(wizard->Control("BackBtn")->isEnabled());
    wizard->hide();
  }
}

// --- Finish and Cancel ---------------------------------------------------------------

// The engine hands out pictures at the output's rate: a rate typed on the
// video sheet, or a profile's, is the engine's at Finish; one the engine's
// table lacks leaves the engine at the source's own rate.
TEST(OutputOptionForm, TheEngineFollowsTheOutputsRate) {
  struct Case {
    const char* rate;
    int32_t index;
  };
  // The source runs at 25 fps. Across these tests 23.976 sits at index 0, 25 at 2 and 30 at 4.
  // "15" is not in the engine's table, so the engine stays at the source's 25, index 2.
  const Case cases[] = {{"25", 2}, {"24000/1001", 0}, {"30", 4}, {"15", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    TestItem item;
    item.Source.SourceFrameRate = 25.0;
    MessageLog log;
    auto wizard = OpenWizard(item, log);
    Enter(wizard->FrameRateComboBox, c.rate);
    wizard->ControlExit(wizard->FrameRateComboBox);
    wizard->FinishBtnClick();
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    // gtest evaluates the streamed text only when the expectation fails, that is, only when a
    // message exists.
    EXPECT_TRUE(log.texts.empty()) << log.texts[0];
    EXPECT_EQ(item.Source.FrameRateIndex, c.index);
  }
}

// The first page's "Output Frame Rate" and the video sheet's frame rate are
// one rate: whichever the user changes (the first page by the keyboard, the
// sheet by typing, or a profile), both show it at once, the first page none
// of its entries for a rate the engine's table lacks; on Finish the item's
// engine rate and output rate are that one rate.
TEST(OutputOptionForm, TheTwoFrameRateBoxesShowOneRate) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  QComboBox* first = wizard->ControlAs<QComboBox>("FrameRateComboBox1");
  // Checks both boxes and the working record's rate, as numerator and base, in one step.
  auto in_step = [&](const char* first_text, const char* sheet_text, int32_t rate, int32_t base) {
    EXPECT_EQ(first->currentText().toStdString(), first_text);
    EXPECT_EQ(Shown(wizard->FrameRateComboBox), sheet_text);
    EXPECT_EQ(wizard->Work().frame_rate, rate);
    EXPECT_EQ(wizard->Work().frame_rate_base, base);
  };
  // The Video CD item: 29.97 in both.
  {
    SCOPED_TRACE("opened");
    in_step("29.97 (NTSC)", "29.97 - NTSC", 30000, 1001);
  }
  // The first page, one entry up and one down again by the keyboard.
  first->setFocus();
  // Each Up key moves one entry toward the start: 29.97, then 25, then 24. Both boxes follow at
  // once.
  QTest::keyClick(first, Qt::Key_Up);
  {
    SCOPED_TRACE("first page: 25");
    // The first page's text has two spaces before "(PAL)" and is matched exactly.
    in_step("25.0  (PAL)", "25 - PAL", 25, 1);
  }
  QTest::keyClick(first, Qt::Key_Up);
  {
    SCOPED_TRACE("first page: 24");
    in_step("24.0", "24.00", 24, 1);
  }
  // Typed on the video sheet.
  struct Typed {
    const char* rate;
    const char* first_text;
    int32_t num, den;
  };
  for (const Typed& t :
       {Typed{"30", "30.0", 30, 1}, Typed{"24000/1001", "23.976 (NTSC)", 24000, 1001}, Typed{"15", "", 15, 1}}) {
    SCOPED_TRACE(std::string("typed ") + t.rate);
    Enter(wizard->FrameRateComboBox, t.rate);
    wizard->ControlExit(wizard->FrameRateComboBox);
    EXPECT_EQ(first->currentText().toStdString(), t.first_text);
    EXPECT_EQ(wizard->Work().frame_rate, t.num);
    EXPECT_EQ(wizard->Work().frame_rate_base, t.den);
  }
  // A profile's rate.
  ChooseProfile(*wizard, "MPEG-2 Video Format");
  {
    SCOPED_TRACE("MPEG-2 profile");
    in_step("25.0  (PAL)", "25 - PAL", 25, 1);
  }
  // Picked alone on the first page of an MPEG-2 item: the output is 29.97
  // too, not 25 with pictures dropped.
  QTest::keyClick(first, Qt::Key_Down);
  {
    SCOPED_TRACE("first page: 29.97");
    in_step("29.97 (NTSC)", "29.97 - NTSC", 30000, 1001);
  }
  wizard->FinishBtnClick();
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
  EXPECT_TRUE(log.texts.empty());
  EXPECT_EQ(item.Source.FrameRateIndex, 3);
  EXPECT_EQ(item.Options.frame_rate, 30000);
  EXPECT_EQ(item.Options.frame_rate_base, 1001);
}

// Edits controls on both pages, then presses Finish. The item's record must equal the working
// record at that moment, except for the rate picked on the first page.
TEST(OutputOptionForm, FinishWritesEverythingBack) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  Enter(wizard->Control("BitrateComboBox"), "2000");
  wizard->ControlExit(wizard->Control("BitrateComboBox"));
  Enter(wizard->FrameSizeComboBox, "480x576");
  wizard->ControlExit(wizard->FrameSizeComboBox);
  QCheckBox* cmp = wizard->ControlAs<QCheckBox>("CMPCheckBox");
  Enter(wizard->Control("CMPSpinEdit"), "3");
  cmp->setChecked(true);
  wizard->ControlAs<QComboBox>("SegmentComboBox")->setCurrentIndex(2);
  wizard->SegmentComboBoxChange();
  wizard->ControlAs<QComboBox>("TrackComboBox")->setCurrentIndex(3);
  wizard->ControlAs<QComboBox>("SubTitleComboBox")->setCurrentIndex(1);
  wizard->ControlAs<QComboBox>("AngleComboBox")->setCurrentIndex(0);
  // Index 4 is 30 fps, so Finish must store FrameRateIndex 4 and an output rate of 30/1.
  wizard->ControlAs<QComboBox>("FrameRateComboBox1")->setCurrentIndex(4);
  wizard->ControlAs<QCheckBox>("DolbyCheckBox")->setChecked(true);
  wizard->ControlAs<QCheckBox>("AVSYNCHCheckBox")->setChecked(true);
  wizard->ControlAs<QCheckBox>("Detect23fpsCheckBox")->setChecked(true);
  wizard->ControlAs<QSpinBox>("VolumeSpinEdit2")->setValue(7);
  // The rate picked on the first page is the output's too.
  _ENC_OPTIONS expected = wizard->Work();
  expected.frame_rate = 30;
  expected.frame_rate_base = 1;
  const std::string work = RecordText(expected);

  wizard->FinishBtnClick();
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
  EXPECT_TRUE(log.texts.empty());
  EXPECT_EQ(RecordText(item.Options), work);
  // The bitrate typed as 2000 is stored multiplied by 1000.
  EXPECT_EQ(item.Options.video_bitrate, 2000000);
  EXPECT_EQ(Option(item.Options, "cmp"), "[3]");
  EXPECT_EQ(item.Convert.FrameWidth, 480);
  EXPECT_EQ(item.Convert.FrameHeight, 576);
  EXPECT_EQ(item.Source.TitleIndex, 2);
  EXPECT_EQ(item.Source.AudioTrack, 3);
  EXPECT_EQ(item.Source.SubtitleTrack, 1);
  EXPECT_EQ(item.Source.CameraAngle, 0);
  EXPECT_EQ(item.Source.FrameRateIndex, 4);
  EXPECT_EQ(item.Source.SurroundDownmix, 1);
  EXPECT_EQ(item.Source.AvSync, 1);
  EXPECT_EQ(item.Source.Detect24Hz, 1);
  // Force24Hz stays 0 even though detection is checked.
  EXPECT_EQ(item.Source.Force24Hz, 0);
  EXPECT_EQ(item.Source.AudioGain, 7.0);
  // The item's record is its own copy, not shared with the wizard's.
  wizard.reset();
  EXPECT_EQ(RecordText(item.Options), work);
}

TEST(OutputOptionForm, FinishRefusesAnEmptyOutputName) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  const std::string before = RecordText(item.Options);
  QWidget* file = wizard->Control("OutputVideoFileEdit");
  Enter(file, "");
  wizard->ControlExit(file);
  wizard->FinishBtnClick();
  // Finish with an empty name shows exactly one error and leaves the item's record unchanged. Once
  // a name is entered, Finish accepts.
  EXPECT_NE(wizard->result(), QDialog::Accepted);
  ASSERT_EQ(log.texts.size(), 1u);
  EXPECT_EQ(log.texts[0], "The output filename is empty. Please input the output filename!");
  EXPECT_EQ(log.captions[0], "ERROR");
  EXPECT_EQ(RecordText(item.Options), before);
  Enter(file, "/outputs/other.mpg");
  wizard->ControlExit(file);
  wizard->FinishBtnClick();
  EXPECT_EQ(wizard->result(), QDialog::Accepted);
  EXPECT_EQ(std::string(item.Options.output_file), "/outputs/other.mpg");
}

TEST(OutputOptionForm, CancelLeavesTheItemAsItWas) {
  TestItem item;
  item.Convert.FrameWidth = 123;
  item.Convert.FrameHeight = 45;
  const std::string options = RecordText(item.Options);
  const _SOURCE_SETTINGS source = item.Source;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  ChooseProfile(*wizard, "AVI - Audio-Video Interleaved");
  Enter(wizard->Control("GOPSpinEdit"), "99");
  wizard->ControlAs<QCheckBox>("GOPCheckBox")->setChecked(true);
  Enter(wizard->FrameSizeComboBox, "640x480");
  wizard->ControlExit(wizard->FrameSizeComboBox);
  wizard->ControlAs<QCheckBox>("MV4CheckBox")->setChecked(true);
  wizard->ControlAs<QComboBox>("SegmentComboBox")->setCurrentIndex(0);
  wizard->ControlAs<QCheckBox>("DolbyCheckBox")->setChecked(true);
  // This first proves the edits reached the working record, so an unchanged item after Cancel
  // shows they were discarded.
  ASSERT_NE(RecordText(wizard->Work()), options);
  qobject_cast<QPushButton*>(wizard->Control("CancelBtn"))->click();
  EXPECT_EQ(wizard->result(), QDialog::Rejected);
  wizard.reset();
  EXPECT_EQ(RecordText(item.Options), options);
  EXPECT_EQ(item.Convert.FrameWidth, 123);
  EXPECT_EQ(item.Convert.FrameHeight, 45);
  EXPECT_EQ(item.Source.TitleIndex, source.TitleIndex);
  EXPECT_EQ(item.Source.AudioTrack, source.AudioTrack);
  EXPECT_EQ(item.Source.SubtitleTrack, source.SubtitleTrack);
  EXPECT_EQ(item.Source.SurroundDownmix, source.SurroundDownmix);
  EXPECT_EQ(item.Source.AudioGain, source.AudioGain);
}

// --- The rectangle buttons of the pad and crop edits -------------------------------

TEST(OutputOptionForm, PadAndCropButtonsEditTheFourNumbersInTheRectangleDialog) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  struct Case {
    const char* edit;
    const char* before;
    int32_t shown[4];  // left, top, right, bottom the dialog starts with
    bool ok;
    const char* after;
  };
  // Each edit holds four numbers in the order left;top;right;bottom, separated by semicolons.
  // Unreadable text starts the dialog at zeros. A runner returning false keeps the text.
  const Case cases[] = {
      {"PadEdit", "8;16;24;32", {8, 16, 24, 32}, true, "2;4;6;10"},
      {"CropEdit", "0;8;0;8", {0, 8, 0, 8}, true, "2;4;6;10"},
      {"PadEdit", "not four numbers", {0, 0, 0, 0}, true, "2;4;6;10"},  // unreadable: the dialog starts at zeros
      {"CropEdit", "4;4;4;4", {4, 4, 4, 4}, false, "4;4;4;4"},          // cancelled: the text stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.edit) + " " + c.before);
    auto* edit = wizard->ControlAs<QLineEdit>(c.edit);
    ASSERT_NE(edit, nullptr);
    edit->setText(c.before);
    const std::string record = RecordText(wizard->Work());
    int opened = 0;
    // The runner checks the dialog's parent and starting numbers, then writes 2, 4, 6 and 10 and
    // returns whether OK was chosen.
    wizard->RectDialogRunner = [&](TTAVIRectForm& dialog) {
      ++opened;
      EXPECT_EQ(dialog.parentWidget(), wizard.get());
      EXPECT_EQ((std::vector<int32_t>{dialog.RectLeft, dialog.RectTop, dialog.RectRight, dialog.RectBottom}),
                (std::vector<int32_t>(c.shown, c.shown + 4)));
      dialog.RectLeft = 2, dialog.RectTop = 4, dialog.RectRight = 6, dialog.RectBottom = 10;
      return c.ok;
    };
    // The button inside the edit.
    QAction* button = wizard->findChild<QAction*>(QString(c.edit) + "Button");
    ASSERT_NE(button, nullptr);
    button->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(edit->text().toStdString(), c.after);
    // The record changes only when the edit is left.
    EXPECT_EQ(RecordText(wizard->Work()), record);
  }
  // Leaving PadEdit is what copies its four numbers into the record's pad fields.
  wizard->ControlExit(wizard->Control("PadEdit"));
  EXPECT_EQ((std::vector<int32_t>{wizard->Work().pad_left, wizard->Work().pad_top, wizard->Work().pad_right,
                                  wizard->Work().pad_bottom}),
            (std::vector<int32_t>{2, 4, 6, 10}));
  EXPECT_TRUE(log.texts.empty());

  // The real dialog: its spin edits start at the edit's numbers and OK
  // writes what they hold.
  wizard->RectDialogRunner = nullptr;
  wizard->ControlAs<QLineEdit>("CropEdit")->setText("1;2;3;4");
  std::vector<int> started;
  // With the runner cleared, the real dialog runs modally. A zero-delay single shot queued before
  // the trigger fires inside the dialog's event loop, where activeModalWidget is that dialog.
  // There it reads the four spin boxes, sets bottom to 12 and clicks OK.
  QTimer::singleShot(0, qApp, [&] {
    auto* dialog = qobject_cast<TTAVIRectForm*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    for (const char* name : {"LeftSpinEdit", "TopSpinEdit", "RightSpinEdit", "BottomSpinEdit"})
      started.push_back(dialog->findChild<QSpinBox*>(name)->value());
    dialog->findChild<QSpinBox*>("BottomSpinEdit")->setValue(12);
    dialog->findChild<QPushButton*>("OkButton")->click();
  });
  wizard->findChild<QAction*>("CropEditButton")->trigger();
  EXPECT_EQ(started, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(wizard->ControlAs<QLineEdit>("CropEdit")->text(), "1;2;3;12");
}

}  // namespace
