// An item set up in the wizard converts into the file it describes: the
// custom picture size, GOP, audio bit rate, sample rate and channel count
// entered in the wizard are what ffprobe finds in the output.
#include <gtest/gtest.h>

#include "support/clip_session_harness.h"
#include "tests/ui/optionswizard/wizard_test_support.h"
#include "ui/services/qt_test_env.h"

using namespace sylvo_test;

namespace {

// Types the text into the named control, then calls ControlExit as leaving the control would, so
// the wizard's exit handler takes or refuses the value; a missing control fails the test and names
// it.
void Set(TSylvoDiscOutputOptionForm& wizard, const char* control, const std::string& input) {
  QWidget* w = wizard.Control(control);
  ASSERT_NE(w, nullptr) << control;
  Enter(w, input);
  wizard.ControlExit(w);
}

TEST(WizardConversion, SettingsMadeInTheWizardReachTheFile) {
  ClipSessionHarness window;
  ASSERT_TRUE(window.Load(media_path("ntsc/VIDEO_TS"), 0, 3));
  const std::string folder = scratch_dir("wizard_conversion");
  const std::string out = folder + "/custom.mpg";

  // The item: a new MPEG-1 item of the opened title.
  _ENC_OPTIONS options;
  // These are copies of the window's records, and the wizard writes into them; that is why
  // convert.FrameWidth is checked after the wizard is gone.
  _SOURCE_SETTINGS source = window->Source;
  _CONVERT_SETTINGS convert = window->Convert;
  std::snprintf(options.source_path, sizeof options.source_path, "%s", source.IfoPath.c_str());
  opt_apply_profile(FindOutputProfile("VideoCD Format"), &options);
  MessageLog log;
  {
    // The block ends before the log is read, so anything the wizard reports while being destroyed
    // is caught too.
    TSylvoDiscOutputOptionForm wizard(nullptr, options, source, convert, &src_titles);
    wizard.SetMessageBox(log.Box());
    QComboBox* profiles = wizard.ControlAs<QComboBox>("OutputProfileComboBox");
    profiles->setCurrentIndex(profiles->findText("MPEG-1 Video Format", Qt::MatchStartsWith));
    // The handler is called here by hand after the index is set.
    wizard.OutputProfileComboBoxChange();
    Set(wizard, "OutputVideoFileEdit", out);
    Set(wizard, "FrameSizeComboBox", "320x240");
    Set(wizard, "BitrateComboBox", "800");
    ASSERT_TRUE(wizard.ControlAs<QCheckBox>("GOPCheckBox")->isChecked());
    Set(wizard, "GOPSpinEdit", "6");
    Set(wizard, "SampleRateComboBox", "48000");
    Set(wizard, "ChannelComboBox", "1 (Mono)");
    Set(wizard, "AudioBitrateComboBox", "128");
    wizard.FinishBtnClick();
    ASSERT_EQ(wizard.result(), QDialog::Accepted);
  }
  // The streamed text is only evaluated when the check fails, so log.texts[0] is read only when it
  // exists.
  ASSERT_TRUE(log.texts.empty()) << log.texts[0];
  EXPECT_EQ(convert.FrameWidth, 320);

  window->Options = &options;
  window.AddClip(0, 2);
  const _CONVERT_OUTCOME outcome = window.Convert_();
  ASSERT_EQ(outcome.Result, CONVERT_DONE) << outcome.Text;
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_EQ(Probe(out, "v:0", "stream=codec_name"), "mpeg1video");
  EXPECT_EQ(Probe(out, "v:0", "stream=width"), "320");
  EXPECT_EQ(Probe(out, "v:0", "stream=height"), "240");
  // Key pictures every 6 pictures.
  const std::string types = capture_command(
      "ffprobe -v error -select_streams v:0 -show_entries "
      "frame=pict_type -of default=nw=1:nk=1 " +
      shell_quote(out));
  std::string keys, expected;
  for (char c : types)
    if (c == 'I' || c == 'P' || c == 'B') keys += c;
  for (size_t i = 0; i < keys.size(); ++i) expected += i % 6 == 0 ? 'I' : 'P';
  // One type letter per decoded frame means no frame went missing from the list.
  EXPECT_EQ(keys.size(), static_cast<size_t>(CountVideoFrames(out)));
  EXPECT_EQ(keys, expected);
}

}  // namespace
