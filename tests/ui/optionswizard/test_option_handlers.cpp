// Each option control's handler stores what the user entered into the
// wizard's working record (or refuses it with its message and keeps the old
// value), and ShowOptions shows the stored value back in the same control.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "tests/ui/optionswizard/wizard_test_support.h"
#include "ui/services/qt_test_env.h"

namespace {

using Field = std::function<std::string(const _ENC_OPTIONS&)>;

// Turns a stored number into the text every case compares, so one `Field` type serves every field.
// `Int` gives plain decimal. `Real` keeps six significant digits, so 16:9 stored as 1.777777…
// reads "1.77778".
std::string Int(int64_t v) { return std::to_string(v); }
std::string Real(double v) { return QString::number(v, 'g', 6).toStdString(); }
// Joins four values with ";" in the order left, top, right, bottom: the same layout `PadEdit` and
// `CropEdit` take, as in "8;16;8;16".
std::string Four(int a, int b, int c, int d) { return Int(a) + ";" + Int(b) + ";" + Int(c) + ";" + Int(d); }

// One row of the handler table, run as its own test. When `check` equals `control`, the control is
// itself a flag check box: nothing is typed into it, and only its checked state matters.
struct Case {
  const char* control;  // the value control (or the check box of a flag)
  // When set, the test checks this box to `box_state` with its signals blocked, then runs
  // `CheckClick` on it. Any other control named by the row must then be enabled exactly when the
  // box is checked.
  const char* check;    // its check box: "on"/"off" are set before the click; null: none
  // "on" or "off". After `ShowOptions` the check box must show this same state again, but only on
  // rows that are not refused.
  const char* box_state;
  std::string input;    // typed or chosen; ignored for flags
  Field field;          // the stored value, as text
  // On a refused row this is the Video CD preset's value, since a refusal must leave the record as
  // it was.
  std::string stored;   // expected after the handler (the old value when refused)
  const char* message;  // the refusal's text; null when nothing is refused
  // May differ from `input`: the control shows the stored value in its own format. A bitrate typed
  // as "128kb" shows back as "128"; a frame size of "352x240 - FILM" shows as the first entry of
  // that size.
  std::string shown;    // the control's text after ShowOptions
};

const Field kVideoBitrate = [](const _ENC_OPTIONS& o) { return Int(o.video_bitrate); };
const Field kPad = [](const _ENC_OPTIONS& o) { return Four(o.pad_left, o.pad_top, o.pad_right, o.pad_bottom); };
const Field kCrop = [](const _ENC_OPTIONS& o) { return Four(o.crop_left, o.crop_top, o.crop_right, o.crop_bottom); };
const Field kRate = [](const _ENC_OPTIONS& o) { return Int(o.frame_rate) + "/" + Int(o.frame_rate_base); };
const Field kSize = [](const _ENC_OPTIONS& o) { return Int(o.frame_width) + "x" + Int(o.frame_height); };
// These macros build a `Field` from a member name. `OPTION` reads a named codec option through
// `Option()`, which the table expects as "[]" for a bare flag, "[2]" for a value, or "absent".
#define INT_FIELD(name) [](const _ENC_OPTIONS& o) { return Int(o.name); }
#define REAL_FIELD(name) [](const _ENC_OPTIONS& o) { return Real(o.name); }
#define OPTION(name) [](const _ENC_OPTIONS& o) { return Option(o, name); }

// Builds n coefficients of 16 joined by commas; Ones(3) is "16,16,16". Ones(64) fills a whole
// intra matrix, while the two-coefficient "16,16" row expects a syntax error.
std::string Ones(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i ? ",16" : "16";
  return s;
}

// The refusal of an output name that does not fit the record (the file's own
// name shortened in the text).
std::string LongNameMessage(const std::string& file, size_t bytes) {
  // Names longer than 64 characters are cut to their first 61 plus "...", which is 64 again. A
  // name of 64 or fewer characters appears whole.
  const std::string shown = file.size() > 64 ? file.substr(0, 61) + "..." : file;
  // The byte count covers the folder as well as the name; the limit in the text is 1023.
  return "The output filename is too long! \"" + shown + "\" with its folder has " + std::to_string(bytes) +
         " bytes; at most 1023 fit. Choose a shorter name or output folder.";
}
// "/outputs/" is 9 bytes and ".mpg" 4, so 9 + 1010 + 4 = 1023 bytes, which fits exactly. The next
// name is 9 + 1011 + 4 = 1024 bytes, one byte too many.
const std::string kName1023 = "/outputs/" + std::string(1010, 'n') + ".mpg";
const std::string kName1024 = "/outputs/" + std::string(1011, 'n') + ".mpg";
// The message quotes only the file's own name: 1011 + 4 = 1015 characters, so it is shortened. The
// reported byte count is the full 1024.
const std::string kMessage1024 = LongNameMessage(std::string(1011, 'n') + ".mpg", 1024);
// This input has no folder, so all 1500 characters are both the quoted name (shortened) and the
// byte count.
const std::string kMessage1500 = LongNameMessage(std::string(1500, 'a'), 1500);

// The record starts as the Video CD preset of TestItem (352x240 at
// 30000/1001, 1150 kbit/s, 224 kbit/s audio, buffer 327680).
const Case kCases[] = {
    // Generial
    {"OutputVideoFileEdit", nullptr, nullptr, "/outputs/new name.mpg",
     [](const _ENC_OPTIONS& o) { return std::string(o.output_file); }, "/outputs/new name.mpg", nullptr,
     "/outputs/new name.mpg"},
    {"OutputVideoFileEdit", nullptr, nullptr, std::string(1500, 'a'),
     [](const _ENC_OPTIONS& o) { return std::string(o.output_file); }, "/outputs/movie.mpg", kMessage1500.c_str(),
     "/outputs/movie.mpg"},
    // The record's field holds 1023 bytes: such a name is taken whole, one
    // byte more is refused (never cut).
    {"OutputVideoFileEdit", nullptr, nullptr, kName1023,
     [](const _ENC_OPTIONS& o) { return std::string(o.output_file); }, kName1023, nullptr, kName1023},
    {"OutputVideoFileEdit", nullptr, nullptr, kName1024,
     [](const _ENC_OPTIONS& o) { return std::string(o.output_file); }, "/outputs/movie.mpg", kMessage1024.c_str(),
     "/outputs/movie.mpg"},
    {"TitileEdit", nullptr, nullptr, "My title", [](const _ENC_OPTIONS& o) { return o.title; }, "My title", nullptr,
     "My title"},
    {"CommentEdit", nullptr, nullptr, "", [](const _ENC_OPTIONS& o) { return o.comment; }, "", nullptr, ""},
    {"FSSpinEdit", "FSCheckBox", "on", "4000000", INT_FIELD(file_size_limit), "4000000", nullptr, "4000000"},
    {"FSSpinEdit", "FSCheckBox", "off", "4000000", INT_FIELD(file_size_limit), "0", nullptr, "0"},
    {"PadColorComboBox", nullptr, nullptr, "Red", INT_FIELD(pad_color), "255", nullptr, "Red"},
    // Video
    {"BitrateComboBox", nullptr, nullptr, "128kb", kVideoBitrate, "128000", nullptr, "128"},
    {"BitrateComboBox", nullptr, nullptr, "2040", kVideoBitrate, "2040000", nullptr, "2040"},
    {"BitrateComboBox", nullptr, nullptr, "0", kVideoBitrate, "1150000", "Invalid Video Bitrate!", "1150"},
    {"BitrateComboBox", nullptr, nullptr, "", kVideoBitrate, "1150000", "Invalid Video Bitrate!", "1150"},
    {"BitrateComboBox", nullptr, nullptr, "fast", kVideoBitrate, "1150000", "Invalid Video Bitrate!", "1150"},
    {"BitrateComboBox", nullptr, nullptr, "-500", kVideoBitrate, "1150000", "Invalid Video Bitrate!", "1150"},
    {"BitrateComboBox", nullptr, nullptr, "99999999", kVideoBitrate, "1150000", "Invalid Video Bitrate!", "1150"},
    {"DVCheckBox", "DVCheckBox", "on", "", INT_FIELD(video_disable), "1", nullptr, "on"},
    {"MBSpinEdit", "MBCheckBox", "on", "1000", INT_FIELD(rc_min_rate), "1000000", nullptr, "1000"},
    {"MBSpinEdit", "MBCheckBox", "off", "1000", INT_FIELD(rc_min_rate), "0", nullptr, "0"},
    {"MaxbrSpinEdit", "MaxbrCheckBox", "on", "3000000", INT_FIELD(rc_max_rate), "1150000",
     "Max bitrate must be >= 0 and <= 2147483", "1150"},
    {"ToleranceSpinEdit", "ToleranceCheckBox", "off", "50", INT_FIELD(video_bitrate_tolerance), "0", nullptr, "0"},
    {"BufSizeSpinEdit", "BufSizeCheckBox", "on", "224", INT_FIELD(rc_buffer_size), "229376", nullptr, "224"},
    {"FrameRateComboBox", nullptr, nullptr, "30", kRate, "30/1", nullptr, "30.00"},
    {"FrameRateComboBox", nullptr, nullptr, "25 - PAL", kRate, "25/1", nullptr, "25 - PAL"},
    {"FrameRateComboBox", nullptr, nullptr, "23.98 - FILM", kRate, "24000/1001", nullptr, "23.98 - FILM"},
    {"FrameRateComboBox", nullptr, nullptr, "fast", kRate, "30000/1001", "Incorrect frame rate(fast).\n",
     "29.97 - NTSC"},
    {"FrameSizeComboBox", nullptr, nullptr, "400x300", kSize, "400x300", nullptr, "400x300"},
    {"FrameSizeComboBox", nullptr, nullptr, "352x288 - VCD compliant PAL", kSize, "352x288", nullptr,
     "352x288 - VCD compliant PAL"},
    // The FILM entry reads as the first entry of that size.
    {"FrameSizeComboBox", nullptr, nullptr, "352x240 - FILM", kSize, "352x240", nullptr,
     "352x240 - VCD compliant NTSC"},
    {"FrameSizeComboBox", nullptr, nullptr, "401x300", kSize, "352x240",
     "Frame size must be a multiple of 2(401x300).\n", "352x240 - VCD compliant NTSC"},
    {"FrameSizeComboBox", nullptr, nullptr, "huge", kSize, "352x240", "Incorrect frame size(huge).\n",
     "352x240 - VCD compliant NTSC"},
    {"SQCheckBox", "SQCheckBox", "on", "", INT_FIELD(same_quality), "1", nullptr, "on"},
    {"PadEdit", nullptr, nullptr, "8;16;8;16", kPad, "8;16;8;16", nullptr, "8;16;8;16"},
    {"PadEdit", nullptr, nullptr, "8;16;8", kPad, "0;0;0;0", "Invalidate Pad value!", "0;0;0;0"},
    {"PadEdit", nullptr, nullptr, "1;0;0;0", kPad, "0;0;0;0", "Invalidate Pad value!", "0;0;0;0"},
    {"CropEdit", nullptr, nullptr, "2;4;6;8", kCrop, "2;4;6;8", nullptr, "2;4;6;8"},
    {"CropEdit", nullptr, nullptr, "0;0;720;0", kCrop, "0;0;0;0", "Invalidate Crop value!", "0;0;0;0"},
    {"AspectEdit", "AspectCheckBox", "on", "16:9", REAL_FIELD(frame_aspect), "1.77778", nullptr, "1.78"},
    {"AspectEdit", "AspectCheckBox", "on", "4:0", REAL_FIELD(frame_aspect), "0",
     "Incorrect aspect ratio specification.\n", "0.00"},
    {"PassSpinEdit", nullptr, nullptr, "2", INT_FIELD(pass), "2", nullptr, "2"},
    // The box holds 1 or 2 only (its handler's refusal is checked on the binding).
    {"PassSpinEdit", nullptr, nullptr, "3", INT_FIELD(pass), "2", nullptr, "2"},
    {"VideoCodecComboBox", nullptr, nullptr, "mpeg1video", INT_FIELD(video_codec_id), Int(AV_CODEC_ID_MPEG1VIDEO),
     nullptr, "mpeg1video"},
    // Audio
    {"AudioComboBox", nullptr, nullptr, "mp2", INT_FIELD(audio_codec_id), Int(AV_CODEC_ID_MP2), nullptr, "mp2"},
    {"DACheckBox", "DACheckBox", "on", "", INT_FIELD(audio_disable), "1", nullptr, "on"},
    {"AudioBitrateComboBox", nullptr, nullptr, "192", INT_FIELD(audio_bitrate), "192000", nullptr, "192"},
    {"AudioBitrateComboBox", nullptr, nullptr, "0", INT_FIELD(audio_bitrate), "224000", "Invalid Audio Bitrate!",
     "224"},
    {"QualitySpinEdit", "QualityCheckBox", "on", "3.5", REAL_FIELD(audio_qscale), "3.5", nullptr, "3.5"},
    {"QualitySpinEdit", "QualityCheckBox", "off", "3.5", REAL_FIELD(audio_qscale), "-99999", nullptr, "0"},
    {"SampleRateComboBox", nullptr, nullptr, "44100Hz", INT_FIELD(audio_sample_rate), "44100", nullptr, "44100"},
    {"SampleRateComboBox", nullptr, nullptr, "48000", INT_FIELD(audio_sample_rate), "48000", nullptr, "48000"},
    {"SampleRateComboBox", nullptr, nullptr, "0", INT_FIELD(audio_sample_rate), "44100",
     "Sample rate must be >= 1000 and <= 384000", "44100"},
    {"ChannelComboBox", nullptr, nullptr, "2 (Stereo)", INT_FIELD(audio_channels), "2", nullptr, "2 (Stereo)"},
    {"ChannelComboBox", nullptr, nullptr, "5.1 (5.1)", INT_FIELD(audio_channels), "5", nullptr, "5.1 (5.1)"},
    {"ChannelComboBox", nullptr, nullptr, "6", INT_FIELD(audio_channels), "6", nullptr, ""},
    {"ChannelComboBox", nullptr, nullptr, "0", INT_FIELD(audio_channels), "2", "Audio channels must be >= 1 and <= 8",
     "2 (Stereo)"},
    {"VolumeSpinEdit", nullptr, nullptr, "512", INT_FIELD(audio_volume), "512", nullptr, "512"},
    {"VolumeSpinEdit", nullptr, nullptr, "-1", INT_FIELD(audio_volume), "256", "Volume must be >= 0 and <= 65536",
     "256"},
    // Advance Video
    {"PFComboBox", "PFCheckBox", "on", "yuvj420p", [](const _ENC_OPTIONS& o) { return std::string(o.pix_fmt); },
     "yuvj420p", nullptr, "yuvj420p"},
    {"PFComboBox", "PFCheckBox", "off", "yuvj420p", [](const _ENC_OPTIONS& o) { return std::string(o.pix_fmt); }, "",
     nullptr, ""},
    {"GOPSpinEdit", "GOPCheckBox", "on", "30", INT_FIELD(gop_size), "30", nullptr, "30"},
    {"GOPSpinEdit", "GOPCheckBox", "off", "30", INT_FIELD(gop_size), "0", nullptr, "0"},
    {"GOPSpinEdit", "GOPCheckBox", "on", "-4", INT_FIELD(gop_size), "18", "GOP size must be >= 0 and <= 100000", "18"},
    {"IntraFrameCheckBox", "IntraFrameCheckBox", "on", "", INT_FIELD(intra_only), "1", nullptr, "on"},
    {"SquishSpinEdit", "SquishCheckBox", "on", "1.5", REAL_FIELD(qsquish), "1.5", nullptr, "1.5"},
    {"SquishSpinEdit", "SquishCheckBox", "on", "100", REAL_FIELD(qsquish), "0",
     "quantiser must be >= 0.0 and <= 99.0\n", "0"},
    {"MaxScaleSpinEdit", nullptr, nullptr, "20", INT_FIELD(qmax), "20", nullptr, "20"},
    {"MaxScaleSpinEdit", nullptr, nullptr, "32", INT_FIELD(qmax), "31", "Max Quantiser Scale must be >= 1 and <= 31",
     "31"},
    {"MinScaleSpinEdit", nullptr, nullptr, "0", INT_FIELD(qmin), "2", "Min Quantiser Scale must be >= 1 and <= 31",
     "2"},
    {"ScaleSpinEdit", nullptr, nullptr, "0.01", REAL_FIELD(video_qscale), "0.01", nullptr, "0.01"},
    {"ScaleSpinEdit", nullptr, nullptr, "0.005", REAL_FIELD(video_qscale), "0",
     "Quantiser Scale must be >= 0.01 and <= 255", "0"},
    {"MaxDiffSpinEdit", nullptr, nullptr, "0", INT_FIELD(max_qdiff), "3",
     "Max difference between the quantiser scale must be >= 1 and <= 31", "3"},
    {"BlurSpinEdit", nullptr, nullptr, "0.25", REAL_FIELD(qblur), "0.25", nullptr, "0.25"},
    {"CompressionSpinEdit", nullptr, nullptr, "0.75", REAL_FIELD(qcompress), "0.75", nullptr, "0.75"},
    {"MaxLFSpinEdit", nullptr, nullptr, "20", INT_FIELD(lmax), "2360", nullptr, "20"},
    {"MinLFSpinEdit", nullptr, nullptr, "3", INT_FIELD(lmin), "354", nullptr, "3"},
    {"MaxMQSSpinEdit", nullptr, nullptr, "277", INT_FIELD(mb_lmax), "32686", nullptr, "277"},
    // The macroblock boxes hold 1 to 277.
    {"MaxMQSSpinEdit", nullptr, nullptr, "278", INT_FIELD(mb_lmax), "32686", nullptr, "277"},
    {"MinMQSSpinEdit", nullptr, nullptr, "0", INT_FIELD(mb_lmin), "118", nullptr, "1"},
    // Codec 1
    {"ComplexitySpinEdit", nullptr, nullptr, "1.5", REAL_FIELD(rc_initial_cplx), "1.5", nullptr, "1.5"},
    {"BQFactorSpinEdit", nullptr, nullptr, "1.5", REAL_FIELD(b_qfactor), "1.5", nullptr, "1.5"},
    {"IQOffsetSpinEdit", nullptr, nullptr, "0.5", REAL_FIELD(i_qoffset), "0.5", nullptr, "0.5"},
    {"IBiasSpinEdit", "IBiasCheckBox", "on", "64", INT_FIELD(intra_quant_bias), "64", nullptr, "64"},
    {"IBiasSpinEdit", "IBiasCheckBox", "off", "64", INT_FIELD(intra_quant_bias), "999999", nullptr, "0"},
    {"PBiasSpinEdit", "PBiasCheckBox", "on", "-32", INT_FIELD(inter_quant_bias), "-32", nullptr, "-32"},
    {"RCEQEdit", nullptr, nullptr, "tex", [](const _ENC_OPTIONS& o) { return o.rc_eq; }, "tex", nullptr, "tex"},
    {"RCOverrideEdit", "RCOverrideCheckBox", "on", "0,100,5", [](const _ENC_OPTIONS& o) { return o.rc_override; },
     "0,100,5", nullptr, "0,100,5"},
    {"RCOverrideEdit", "RCOverrideCheckBox", "off", "0,100,5", [](const _ENC_OPTIONS& o) { return o.rc_override; }, "",
     nullptr, "0,100,5"},
    {"MEComboBox", nullptr, nullptr, "log", INT_FIELD(me_method), "3", nullptr, "log"},
    {"MEComboBox", nullptr, nullptr, "none", INT_FIELD(me_method), "5", nullptr, "epzs"},
    {"BFramesSpinEdit", "BFramesCheckBox", "on", "2", INT_FIELD(b_frames), "2", nullptr, "2"},
    // The box holds 0 to 8.
    {"BFramesSpinEdit", "BFramesCheckBox", "on", "9", INT_FIELD(b_frames), "8", nullptr, "8"},
    {"METhresholdSpinEdit", "METhresholdCheckBox", "on", "7", INT_FIELD(me_threshold), "7", nullptr, "7"},
    {"SCThresholdSpinEdit", "SCThresholdCheckBox", "on", "-100", INT_FIELD(sc_threshold), "-100", nullptr, "-100"},
    {"MERangeSpinEdit", "MERangeCheckBox", "on", "16", INT_FIELD(me_range), "16", nullptr, "16"},
    {"DeinterlaceCheckBox", "DeinterlaceCheckBox", "on", "", INT_FIELD(deinterlace), "1", nullptr, "on"},
    {"CalcPSNRCheckBox", "CalcPSNRCheckBox", "on", "", INT_FIELD(calc_psnr), "1", nullptr, "on"},
    {"IntrMaxtrixEdit", "IntrMaxtrixCheckBox", "on", Ones(64),
     [](const _ENC_OPTIONS& o) { return o.intra_matrix_text; }, Ones(64), nullptr, Ones(64)},
    {"InterMatrixEdit", "InterMatrixCheckBox", "on", "16,16", [](const _ENC_OPTIONS& o) { return o.inter_matrix_text; },
     "", "Syntax error in matrix \"16,16\" at coeff 1\n", ""},
    // Codec 2
    {"DCSpinEdit", nullptr, nullptr, "9", INT_FIELD(intra_dc_precision), "9", nullptr, "9"},
    {"DCSpinEdit", nullptr, nullptr, "12", INT_FIELD(intra_dc_precision), "8",
     "Intra DC precision must be >= 8 and <= 11", "8"},
    {"MEPCSpinEdit", nullptr, nullptr, "128", INT_FIELD(me_penalty_compensation), "128", nullptr, "128"},
    {"SkipFactorSpinEdit", "SkipFactorCheckBox", "on", "3", INT_FIELD(frame_skip_factor), "3", nullptr, "3"},
    {"GPTSCheckBox", "GPTSCheckBox", "on", "", INT_FIELD(gen_pts), "1", nullptr, "on"},
    {"GMCCheckBox", "GMCCheckBox", "on", "", OPTION("gmc"), "[]", nullptr, "on"},
    {"MV4CheckBox", "MV4CheckBox", "on", "", OPTION("mv4"), "[]", nullptr, "on"},
    {"ScanOffsetCheckBox", "ScanOffsetCheckBox", "off", "", OPTION("scan_offset"), "absent", nullptr, "off"},
    // Codec 3
    {"CMPSpinEdit", "CMPCheckBox", "on", "2", OPTION("cmp"), "[2]", nullptr, "2"},
    {"LUMIMaskSpinEdit", "LUMIMaskCheckBox", "on", "0.2", OPTION("lumi_mask"), "[0.200000]", nullptr, "0.2"},
    {"LUMIMaskSpinEdit", "LUMIMaskCheckBox", "off", "0.2", OPTION("lumi_mask"), "absent", nullptr, "0"},
    {"IDCTALGOSpinEdit", "IDCTALGOCheckBox", "on", "3", OPTION("idct"), "[3]", nullptr, "3"},
    {"VLCCheckBox", "VLCCheckBox", "on", "", OPTION("vlc"), "[]", nullptr, "on"},
};

// Runs `StoreRefuseAndShowBack` once for each row of `kCases`.
class OptionHandlers : public ::testing::TestWithParam<Case> {};

// Each run follows the same order: open the wizard on a fresh Video CD item, enter the value, fire
// the handler, check the record and any message, then call `ShowOptions` and check the control
// again.
TEST_P(OptionHandlers, StoreRefuseAndShowBack) {
  const Case& c = GetParam();
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  // The wizard's option pointer must address its working copy, not the item's record. The handlers
  // write there, and the item is compared against `before` at the end.
  ASSERT_EQ(wizard->Options(), &wizard->Work());
  QWidget* control = wizard->Control(c.control);
  ASSERT_NE(control, nullptr) << c.control;
  // This snapshot of the whole record lets a refused row prove that nothing at all changed, not
  // just the one field.
  const std::string before = RecordText(wizard->Work());

  // A flag row whose control is its own check box has no value to type. Every other row enters
  // `input` into the control first, so the handler reads it.
  if (c.check == nullptr || std::strcmp(c.check, c.control) != 0) Enter(control, c.input);
  if (c.check != nullptr) {
    QCheckBox* box = wizard->ControlAs<QCheckBox>(c.check);
    ASSERT_NE(box, nullptr) << c.check;
    {
      // The blocker keeps `setChecked` from firing the box's own signal, so the handler runs only
      // once, through the explicit `CheckClick` below.
      const QSignalBlocker block(box);
      box->setChecked(std::strcmp(c.box_state, "on") == 0);
    }
    // `CheckClick` stores the value for a checked box or clears the field for an unchecked one.
    // For example, `FSCheckBox` "off" leaves `file_size_limit` at 0 whatever was typed.
    wizard->CheckClick(box);
    if (c.control != std::string(c.check)) {
      EXPECT_EQ(control->isEnabled(), box->isChecked()) << c.control;
    }
  } else {
    // Rows without a check box fire the handler the way leaving the control would.
    wizard->ControlExit(control);
  }

  // The stored value is compared as text, so integer, real and option fields all go through the
  // same check.
  EXPECT_EQ(c.field(wizard->Work()), c.stored) << c.control << " <- " << c.input;
  if (c.message != nullptr) {
    // A refusal shows exactly one message, with the caption "ERROR", and the text must match the
    // row word for word.
    ASSERT_EQ(log.texts.size(), 1u) << c.control;
    EXPECT_EQ(log.texts[0], c.message);
    EXPECT_EQ(log.captions[0], "ERROR");
    // A refusal changes nothing else either.
    EXPECT_EQ(RecordText(wizard->Work()), before);
    if (std::string(c.control) == "PassSpinEdit") {
      EXPECT_EQ(Shown(control), "1");
    }
  } else {
    EXPECT_TRUE(log.texts.empty()) << log.texts[0];
  }

  // ShowOptions shows the stored value, and stores nothing while it does.
  const std::string stored = RecordText(wizard->Work());
  // `ShowOptions` writes the record back into every control. Comparing the record before and after
  // proves that the widget changes it causes do not run handlers that store anything.
  wizard->ShowOptions(wizard->Options());
  EXPECT_EQ(RecordText(wizard->Work()), stored);
  EXPECT_EQ(Shown(control), c.shown) << c.control;
  // Check box states are compared only on accepted rows; after a refusal the box may not match
  // `box_state`.
  if (c.check != nullptr && c.message == nullptr) {
    EXPECT_EQ(Shown(wizard->Control(c.check)), c.box_state);
  }
  EXPECT_EQ(wizard->Options(), &wizard->Work());
  // The item's own record is untouched until Finish.
  EXPECT_EQ(RecordText(item.Options), before);
}

// The index prefix keeps test names unique, since many rows share a control. The tenth row is
// named "9_BitrateComboBox".
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::to_string(info.index) + "_" + info.param.control;
}

// Each `kCases` row becomes one named instance of the table test.
INSTANTIATE_TEST_SUITE_P(Table, OptionHandlers, ::testing::ValuesIn(kCases), CaseName);

// Every row of the table names controls the wizard has, of the kind the row
// needs, and every row's value round-trips through store and show.
TEST(OptionBindingTable, EveryRowHasItsControlsAndRoundTrips) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  // Goes over every binding row, not just the rows `kCases` covers, so a new binding is checked
  // without a new case.
  for (const _OPTION_BINDING& row : OptionBindings()) {
    if (row.Check != nullptr) {
      EXPECT_NE(wizard->ControlAs<QCheckBox>(row.Check), nullptr) << row.Check;
    }
    if (row.Control != nullptr) {
      EXPECT_NE(wizard->Control(row.Control), nullptr) << row.Control;
    }
    // Looking a row up by its check box name (or by its control name if it has no box) must return
    // this very row. This only holds if no two rows share a key.
    EXPECT_EQ(FindBinding(row.Check ? row.Check : row.Control), &row);
    // Flag rows carry no number, so they have nothing to round-trip.
    if (row.Kind == _BIND_KIND::Flag || row.Kind == _BIND_KIND::CodecFlag) continue;
    // A value inside every row's limits: the low limit, else 2.
    const double value = row.Limited ? std::max(row.Low, std::min(row.High, 2.0)) : 2.0;
    // For `Times118` rows the entered value is divided by 118 and rounded up to a whole box value;
    // 2 gives 1. The table shows such a box storing 118 times its value, for example 277 shown and
    // 32686 stored.
    const double entered = row.Conv == _BIND_CONV::Times118 ? std::ceil(value / 118) : value;
    _ENC_OPTIONS opt;
    std::string message;
    // Stores as if the row's box were checked; a false return prints the row's control and the
    // refusal text.
    ASSERT_TRUE(BindStore(row, &opt, true, entered, &message)) << (row.Control ? row.Control : "") << message;
    const _BIND_SHOWN shown = BindShow(row, opt);
    EXPECT_TRUE(shown.Checked) << row.Control;
    // Integer rows show the entered value with its fraction dropped, and `SpinFloat` rows show it
    // unchanged. A store followed by a show must therefore give back what was entered.
    EXPECT_DOUBLE_EQ(shown.Value, row.SpinFloat ? entered : std::trunc(entered)) << row.Control;
  }
  // Reads an optional sign after leading spaces, then digits, and ignores the rest. Text that does
  // not start with a number gives 0, and so does a null pointer.
  EXPECT_EQ(BindLeadingNumber("  -12abc"), -12);
  EXPECT_EQ(BindLeadingNumber("+7"), 7);
  EXPECT_EQ(BindLeadingNumber("x1"), 0);
  EXPECT_EQ(BindLeadingNumber(nullptr), 0);
}

// Values beyond a box's own limits never reach the handler from the box, but
// its check still refuses them with its message and leaves the record alone.
TEST(OptionBindingTable, RefusesValuesBeyondTheBoxesLimits) {
  // Each value here lies outside the spin box's own range, so the widget would clamp it. It is
  // therefore handed straight to `BindStore` to reach the check behind the box.
  struct Beyond {
    const char* control;
    double value;
    const char* message;
  };
  const Beyond cases[] = {
      {"PassSpinEdit", 3, "pass number can be only 1 or 2."},
      {"PassSpinEdit", 0, "pass number can be only 1 or 2."},
      {"MaxMQSSpinEdit", 278, "Max macroblock quantiser scale must be >= 1 and <= 277"},
      {"MinMQSSpinEdit", 0, "Min macroblock quantiser scale must be >= 1 and <= 277"},
      {"BFramesSpinEdit", 9, "Number of B frames must be >= 1 and <= 8"},
  };
  for (const Beyond& c : cases) {
    const _OPTION_BINDING* row = FindBinding(c.control);
    ASSERT_NE(row, nullptr) << c.control;
    _ENC_OPTIONS opt;
    const std::string before = RecordText(opt);
    std::string message;
    // The store must fail, give the row's exact message and leave the fresh record byte for byte
    // as it was.
    EXPECT_FALSE(BindStore(*row, &opt, true, c.value, &message)) << c.control << " " << c.value;
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(RecordText(opt), before);
  }
}

// A flag's handler must not append its option once per click. Checked, unchecked and checked
// again, `gmc` must appear exactly once.
TEST(OptionHandlers, FlagBoxAddsOneOptionHoweverOftenItIsClicked) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  QCheckBox* gmc = wizard->ControlAs<QCheckBox>("GMCCheckBox");
  // No signal blocker here, so each `setChecked` fires the box's own signal and runs the handler
  // three times.
  gmc->setChecked(true);
  gmc->setChecked(false);
  gmc->setChecked(true);
  int count = 0;
  // Counts entries by name across the working record's codec options; a duplicate would make the
  // count 2.
  for (int32_t i = 0; i < wizard->Work().codec_options.count; ++i)
    count += std::strcmp(wizard->Work().codec_options.items[i].name, "gmc") == 0;
  EXPECT_EQ(count, 1);
}

// The widgets' own signals reach the handlers.
TEST(OptionHandlers, LeavingAControlRunsItsHandler) {
  TestItem item;
  MessageLog log;
  auto wizard = OpenWizard(item, log);
  auto* gop = wizard->ControlAs<QDoubleSpinBox>("GOPSpinEdit");
  gop->setValue(45);
  // Setting the value alone stores nothing; the record changes only once `editingFinished` fires.
  emit gop->editingFinished();
  EXPECT_EQ(wizard->Work().gop_size, 45);
  auto* bitrate = wizard->ControlAs<QComboBox>("BitrateComboBox");
  bitrate->setEditText("3000");
  emit bitrate->lineEdit()->editingFinished();
  // The combo box takes the bitrate in kbit/s, so "3000" is stored as 3000000.
  EXPECT_EQ(wizard->Work().video_bitrate, 3000000);
  auto* channels = wizard->ControlAs<QComboBox>("ChannelComboBox");
  // Choosing the first list entry stores one channel, and the box then reads "1".
  channels->setCurrentIndex(0);
  emit channels->activated(0);
  EXPECT_EQ(wizard->Work().audio_channels, 1);
  EXPECT_EQ(channels->currentText(), "1");
}

}  // namespace
