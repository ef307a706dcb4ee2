/*
 * Builds a table, once, that ties the options wizard's controls to the encoder's option record,
 * and converts values between the two. Each row names a check box, a value control or both, and
 * says which _ENC_OPTIONS field or named codec option it drives, with an optional unit factor and
 * limits. FindBinding finds the row for a control name. BindShow turns the stored record into a
 * check state and a shown value. BindStore goes the other way: it scales the entered value, checks
 * it, and writes it or returns the refusal message. The table is kept for the program's lifetime,
 * and some of its rows point into static name storage.
 */
#include "ui/optionswizard/option_bindings.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using IntField = int32_t _ENC_OPTIONS::*;
using FloatField = float _ENC_OPTIONS::*;

// The largest int32 value as a double. It is the upper limit of many rows and the bound of
// BindStore's fit check.
constexpr double kIntMax = std::numeric_limits<int32_t>::max();

// A check box alone; BindStore writes 1 or 0 to the integer field.
_OPTION_BINDING Flag(const char* check, IntField field) {
  return {.Check = check, .Control = nullptr, .Kind = _BIND_KIND::Flag, .IntField = field};
}
// A value control alone on an integer field; by default the value is truncated with no scaling.
_OPTION_BINDING IntValue(const char* control, IntField field, _BIND_CONV conv = _BIND_CONV::Trunc) {
  return {.Check = nullptr, .Control = control, .Kind = _BIND_KIND::Value, .Conv = conv, .IntField = field};
}
// A value control on a float field, stored as entered. It has no limits unless wrapped in Limit.
_OPTION_BINDING FloatValue(const char* control, FloatField field) {
  return {.Check = nullptr,
          .Control = control,
          .Kind = _BIND_KIND::Value,
          .Conv = _BIND_CONV::Float,
          .FloatField = field,
          .SpinFloat = true};
}
// A check box that enables a value control. When the box is unchecked, the field gets Off (0 by
// default), and BindShow treats a stored Off as unchecked.
_OPTION_BINDING PairedInt(const char* check, const char* control, IntField field, double off = 0,
                          _BIND_CONV conv = _BIND_CONV::Trunc) {
  return {.Check = check, .Control = control, .Kind = _BIND_KIND::Paired, .Conv = conv, .IntField = field, .Off = off};
}
_OPTION_BINDING PairedFloat(const char* check, const char* control, FloatField field, double off) {
  return {.Check = check,
          .Control = control,
          .Kind = _BIND_KIND::Paired,
          .Conv = _BIND_CONV::Float,
          .FloatField = field,
          .Off = off,
          .SpinFloat = true};
}
_OPTION_BINDING NumberText(const char* control, IntField field, _BIND_CONV conv) {
  return {.Check = nullptr, .Control = control, .Kind = _BIND_KIND::NumberText, .Conv = conv, .IntField = field};
}
_OPTION_BINDING CodecFlag(const char* check, const char* name) {
  return {.Check = check, .Control = nullptr, .Kind = _BIND_KIND::CodecFlag, .CodecOption = name};
}
_OPTION_BINDING CodecValue(const char* check, const char* control, const char* name, bool is_float) {
  return {
      .Check = check, .Control = control, .Kind = _BIND_KIND::CodecValue, .CodecOption = name, .SpinFloat = is_float};
}
// Returns a copy of the row with limits and a message. MessageArg fills a %d in the message, and a
// message without %d simply ignores it.
_OPTION_BINDING Limit(_OPTION_BINDING row, double low, double high, const char* message, int32_t arg = 0) {
  row.Limited = true;
  row.Low = low;
  row.High = high;
  row.Message = message;
  row.MessageArg = arg;
  return row;
}

// The multiplier from the entered value to the stored one; for example, 128 in a Times1000 row is
// stored as 128000. Every other conversion multiplies by 1.
double Factor(_BIND_CONV conv) {
  switch (conv) {
    case _BIND_CONV::Times1000: return 1000;
    case _BIND_CONV::Times1024: return 1024;
    case _BIND_CONV::Times118: return 118;
    default: return 1;
  }
}

// Rows whose limits the user sees in the original messages keep them; the
// others carry limits that keep the conversion working (no overflow of the
// stored 32-bit value, no negative rate, size or count) with a message in the
// same style.
std::vector<_OPTION_BINDING> BuildTable() {
  using C = _BIND_CONV;
  using E = _ENC_OPTIONS;
  // Row order is FindBinding's search order, so the first row naming a control wins. The %d
  // figures in messages are the limit expressed in the entered unit. For example, 2147483 is
  // kIntMax / 1000 truncated, 2097151 is kIntMax / 1024 truncated, and 277 is 32767 / 118
  // truncated, since these rows compare the scaled value.
  std::vector<_OPTION_BINDING> t = {
      // Generial
      Limit(PairedInt("FSCheckBox", "FSSpinEdit", &E::file_size_limit), 0, kIntMax, "File size limit must be >= 0"),
      // Video
      Flag("DVCheckBox", &E::video_disable),
      Limit(NumberText("BitrateComboBox", &E::video_bitrate, C::Times1000), 1, kIntMax, "Invalid Video Bitrate!"),
      Limit(PairedInt("MBCheckBox", "MBSpinEdit", &E::rc_min_rate, 0, C::Times1000), 0, kIntMax,
            "Min bitrate must be >= 0 and <= %d", 2147483),
      Limit(PairedInt("MaxbrCheckBox", "MaxbrSpinEdit", &E::rc_max_rate, 0, C::Times1000), 0, kIntMax,
            "Max bitrate must be >= 0 and <= %d", 2147483),
      Limit(PairedInt("ToleranceCheckBox", "ToleranceSpinEdit", &E::video_bitrate_tolerance, 0, C::Times1000), 0,
            kIntMax, "Bitrate tolerance must be >= 0 and <= %d", 2147483),
      Flag("SQCheckBox", &E::same_quality),
      Limit(PairedInt("BufSizeCheckBox", "BufSizeSpinEdit", &E::rc_buffer_size, 0, C::Times1024), 0, kIntMax,
            "Buffer size must be >= 0 and <= %d", 2097151),
      Limit(IntValue("PassSpinEdit", &E::pass), 1, 2, "pass number can be only 1 or 2."),
      // Audio
      Flag("DACheckBox", &E::audio_disable),
      Limit(NumberText("AudioBitrateComboBox", &E::audio_bitrate, C::Times1000), 1, kIntMax, "Invalid Audio Bitrate!"),
      Limit(PairedFloat("QualityCheckBox", "QualitySpinEdit", &E::audio_qscale, OPT_AUDIO_QSCALE_NONE), -1000, 1000,
            "Audio quality must be >= -1000 and <= 1000"),
      Limit(NumberText("SampleRateComboBox", &E::audio_sample_rate, C::Trunc), 1000, 384000,
            "Sample rate must be >= 1000 and <= %d", 384000),
      Limit(NumberText("ChannelComboBox", &E::audio_channels, C::Trunc), 1, 8, "Audio channels must be >= 1 and <= %d",
            8),
      // 256 is the unchanged volume; above 65536 a full-scale sample times the
      // volume no longer fits 32 bits.
      Limit(IntValue("VolumeSpinEdit", &E::audio_volume), 0, 65536, "Volume must be >= 0 and <= %d", 65536),
      // Advance Video
      Flag("IntraFrameCheckBox", &E::intra_only),
      Limit(PairedInt("GOPCheckBox", "GOPSpinEdit", &E::gop_size), 0, 100000, "GOP size must be >= 0 and <= %d",
            100000),
      Limit(PairedFloat("SquishCheckBox", "SquishSpinEdit", &E::qsquish, 0), 0, 99,
            "quantiser must be >= 0.0 and <= 99.0\n"),
      Limit(IntValue("MaxScaleSpinEdit", &E::qmax), 1, 31, "Max Quantiser Scale must be >= 1 and <= 31"),
      Limit(IntValue("MinScaleSpinEdit", &E::qmin), 1, 31, "Min Quantiser Scale must be >= 1 and <= 31"),
      Limit(FloatValue("ScaleSpinEdit", &E::video_qscale), 0.01, 255, "Quantiser Scale must be >= 0.01 and <= 255"),
      Limit(IntValue("MaxDiffSpinEdit", &E::max_qdiff), 1, 31,
            "Max difference between the quantiser scale must be >= 1 and <= 31"),
      FloatValue("BlurSpinEdit", &E::qblur),
      FloatValue("CompressionSpinEdit", &E::qcompress),
      Limit(IntValue("MaxLFSpinEdit", &E::lmax, C::Times118), 0, 32767, "Max Lagrange factor must be >= 0 and <= %d",
            277),
      Limit(IntValue("MinLFSpinEdit", &E::lmin, C::Times118), 0, 32767, "Min Lagrange factor must be >= 0 and <= %d",
            277),
      Limit(IntValue("MaxMQSSpinEdit", &E::mb_lmax, C::Times118), 1, 32767,
            "Max macroblock quantiser scale must be >= 1 and <= %d", 277),
      Limit(IntValue("MinMQSSpinEdit", &E::mb_lmin, C::Times118), 1, 32767,
            "Min macroblock quantiser scale must be >= 1 and <= %d", 277),
      // Codec 1
      FloatValue("ComplexitySpinEdit", &E::rc_initial_cplx),
      FloatValue("BQFactorSpinEdit", &E::b_qfactor),
      FloatValue("IQFactorSpinEdit", &E::i_qfactor),
      FloatValue("BQOffsetSpinEdit", &E::b_qoffset),
      FloatValue("IQOffsetSpinEdit", &E::i_qoffset),
      PairedInt("IBiasCheckBox", "IBiasSpinEdit", &E::intra_quant_bias, OPT_QUANT_BIAS_NONE),
      PairedInt("PBiasCheckBox", "PBiasSpinEdit", &E::inter_quant_bias, OPT_QUANT_BIAS_NONE),
      Limit(PairedInt("METhresholdCheckBox", "METhresholdSpinEdit", &E::me_threshold), 0, kIntMax,
            "Motion estimation threshold must be >= 0"),
      Limit(PairedInt("MBThresholdCheckBox", "MBThresholdSpinEdit", &E::mb_threshold), 0, kIntMax,
            "Macroblock threshold must be >= 0"),
      // 0 with the box checked is taken as "no B frames" without a message.
      Limit(PairedInt("BFramesCheckBox", "BFramesSpinEdit", &E::b_frames), 0, 8,
            "Number of B frames must be >= 1 and <= %d", 8),
      Limit(PairedInt("PreMECheckBox", "PreMESpinEdit", &E::pre_me), 0, kIntMax,
            "Pre-pass motion estimation must be >= 0"),
      Flag("DeinterlaceCheckBox", &E::deinterlace),
      Flag("CalcPSNRCheckBox", &E::calc_psnr),
      PairedInt("SCThresholdCheckBox", "SCThresholdSpinEdit", &E::sc_threshold),
      Limit(PairedInt("MERangeCheckBox", "MERangeSpinEdit", &E::me_range), 0, kIntMax,
            "Motion estimation range must be >= 0"),
      // Codec 2: the codec takes the precision minus 8, and MPEG-2 knows 8 to 11 bits.
      Limit(IntValue("DCSpinEdit", &E::intra_dc_precision), 8, 11, "Intra DC precision must be >= 8 and <= %d", 11),
      IntValue("MEPCSpinEdit", &E::me_penalty_compensation),
      Limit(PairedInt("SkipThresholdCheckBox", "SkipThresholdSpinEdit", &E::frame_skip_threshold), 0, kIntMax,
            "Frame skip threshold must be >= 0"),
      Limit(PairedInt("SkipFactorCheckBox", "SkipFactorSpinEdit", &E::frame_skip_factor), 0, kIntMax,
            "Frame skip factor must be >= 0"),
      Limit(PairedInt("SkipExpCheckBox", "SkipExpSpinEdit", &E::frame_skip_exp), 0, kIntMax,
            "Frame skip exponent must be >= 0"),
      Flag("GPTSCheckBox", &E::gen_pts),
  };
  // Check-box-only codec options: checking adds the named option without a value, and unchecking
  // removes it.
  const char* const flags[][2] = {
      {"AIVCheckBox", "aiv"},   {"AICCheckBox", "aic"},
      {"CBPCheckBox", "cbp"},   {"UMVCheckBox", "umv"},
      {"LOOPCheckBox", "loop"}, {"GMCCheckBox", "gmc"},
      {"PARTCheckBox", "part"}, {"MV0CheckBox", "mv0"},
      {"QPRDCheckBox", "qprd"}, {"SliceCheckBox", "slice"},
      {"ILMECheckBox", "ilme"}, {"ALTCheckBox", "alt"},
      {"MV4CheckBox", "mv4"},   {"OBMCCheckBox", "obmc"},
      {"QPELCheckBox", "qpel"}, {"ScanOffsetCheckBox", "scan_offset"},
      {"CGOPCheckBox", "cgop"}, {"TRELLCheckBox", "trell"},
  };
  for (const auto& f : flags) t.push_back(CodecFlag(f[0], f[1]));
  // The name is a prefix; the row's controls are the name plus "CheckBox" and the name plus
  // "SpinEdit".
  struct Valued {
    const char* name;
    const char* option;
    bool is_float;
  };
  const Valued valued[] = {
      {"CMP", "cmp", false},           {"SUBCMP", "subcmp", false},       {"MBCMP", "mbcmp", false},
      {"ILDCTCMP", "ildctcmp", false}, {"NSSEW", "nssew", false},         {"PRECMP", "precmp", false},
      {"LUMIMask", "lumi_mask", true}, {"TCPLXMask", "tcplx_mask", true}, {"SCPLXMask", "scplx_mask", true},
      {"PMask", "p_mask", true},       {"DarkMask", "dark_mask", true},   {"ErrorRate", "error_rate", false},
      {"QNS", "qns", false},           {"ErrorResilience", "er", false},  {"ErrorConcealment", "ec", false},
      {"DCTALGO", "dct", false},       {"IDCTALGO", "idct", false},
  };
  // The names live as long as the table: they are built once into static storage.
  static std::vector<std::string> names;
  // Reserving room for every name first means push_back never reallocates. Without that, moving
  // the strings could leave the earlier c_str pointers stored in rows dangling. BuildTable is
  // called only from OptionBindings' one-time initialisation.
  names.reserve(2 * (sizeof valued / sizeof valued[0]));
  for (const Valued& v : valued) {
    names.push_back(std::string(v.name) + "CheckBox");
    const char* check = names.back().c_str();
    names.push_back(std::string(v.name) + "SpinEdit");
    t.push_back(CodecValue(check, names.back().c_str(), v.option, v.is_float));
  }
  t.push_back(CodecFlag("VLCCheckBox", "vlc"));
  t.push_back(CodecFlag("ACCheckBox", "ac"));
  return t;
}

// Fills the row's %d with MessageArg; rows without a message get "Invalid value!". Text longer
// than 1023 characters is cut off.
std::string FormatMessage(const _OPTION_BINDING& row) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, row.Message != nullptr ? row.Message : "Invalid value!", row.MessageArg);
  return buffer;
}

}  // namespace

// Built on the first call and then shared; a function-local static is initialised only once, even
// with concurrent first calls.
const std::vector<_OPTION_BINDING>& OptionBindings() {
  static const std::vector<_OPTION_BINDING> table = BuildTable();
  return table;
}

// A null name gives null. Otherwise it returns the first row whose check box or value control has
// this name, or null when none does.
const _OPTION_BINDING* FindBinding(const char* control_name) {
  if (control_name == nullptr) return nullptr;
  for (const _OPTION_BINDING& row : OptionBindings()) {
    if ((row.Check != nullptr && std::strcmp(row.Check, control_name) == 0) ||
        (row.Control != nullptr && std::strcmp(row.Control, control_name) == 0))
      return &row;
  }
  return nullptr;
}

// Reads an optional sign and the digits that follow leading white space, stopping at the first
// non-digit. Text with no digits gives 0; for example, " 128 kbps" gives 128 and "-5x" gives -5.
int64_t BindLeadingNumber(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  constexpr int64_t kCap = int64_t{1} << 50;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value < kCap) value = value * 10 + (*p - '0');
  return negative ? -value : value;
}

// Returns true when the record was written. It returns false with no message for a null record,
// and false with the row's message when the value is refused. Check-box and codec rows never
// refuse.
bool BindStore(const _OPTION_BINDING& row, _ENC_OPTIONS* opt, bool checked, double value, std::string* message) {
  if (opt == nullptr) return false;
  switch (row.Kind) {
    case _BIND_KIND::Flag: opt->*row.IntField = checked ? 1 : 0; return true;
    case _BIND_KIND::CodecFlag:
      if (checked) opt_add_codec_option(opt, row.CodecOption, nullptr);
      else opt_remove_codec_option(opt, row.CodecOption);
      return true;
    case _BIND_KIND::CodecValue: {
      if (!checked) {
        opt_remove_codec_option(opt, row.CodecOption);
        return true;
      }
      char text[1024];
      // Float values are written with six decimals; integer values are truncated toward zero, so
      // 3.9 becomes "3".
      if (row.SpinFloat) std::snprintf(text, sizeof text, "%f", value);
      else std::snprintf(text, sizeof text, "%lld", static_cast<long long>(std::trunc(value)));
      opt_add_codec_option(opt, row.CodecOption, text);
      return true;
    }
    default: break;
  }
  // An unchecked paired row stores Off without looking at the value or the limits.
  if (row.Kind == _BIND_KIND::Paired && !checked) {
    if (row.IntField != nullptr) opt->*row.IntField = static_cast<int32_t>(row.Off);
    else opt->*row.FloatField = static_cast<float>(row.Off);
    return true;
  }
  const double product = value * Factor(row.Conv);
  // Float and Times118 rows compare the exact product; the others compare it truncated. For
  // example, 277 in a Times118 row gives 32686, which passes, while 278 gives 32804, which is over
  // 32767 and refused. Min bitrate 2147483.6 truncates to 2147483600, which is within kIntMax.
  const bool compare_exact = row.Conv == _BIND_CONV::Float || row.Conv == _BIND_CONV::Times118;
  const double checked_value = compare_exact ? product : std::trunc(product);
  const bool in_limits = !row.Limited || (checked_value >= row.Low && checked_value <= row.High);
  // Whatever the row's limits, an integer field takes only what fits it.
  const bool fits = row.IntField == nullptr ||
                    (std::trunc(product) >= std::numeric_limits<int32_t>::min() && std::trunc(product) <= kIntMax);
  // NaN needs its own test: a row without limits passes in_limits, and a float field also skips
  // the fit check.
  if (!in_limits || !fits || std::isnan(value)) {
    if (message != nullptr) *message = FormatMessage(row);
    return false;
  }
  // Integer fields take the truncated product; float fields take the entered value, as their
  // factor is 1.
  if (row.IntField != nullptr) opt->*row.IntField = static_cast<int32_t>(std::trunc(product));
  else opt->*row.FloatField = static_cast<float>(value);
  return true;
}

// Gives the check state and the value to put in the controls. A codec value row is unchecked with
// 0 when its option is absent; otherwise its text is parsed with atof or atol.
_BIND_SHOWN BindShow(const _OPTION_BINDING& row, const _ENC_OPTIONS& opt) {
  switch (row.Kind) {
    case _BIND_KIND::Flag: return {opt.*row.IntField != 0, 0};
    case _BIND_KIND::CodecFlag: return {opt_has_codec_option(&opt, row.CodecOption) != 0, 0};
    case _BIND_KIND::CodecValue: {
      char value[OPT_BLOCK_TEXT_SIZE] = "";
      if (opt_get_codec_option(&opt, row.CodecOption, value) == 0) return {false, 0};
      return {true, row.SpinFloat ? std::atof(value) : static_cast<double>(std::atol(value))};
    }
    default: break;
  }
  const double raw =
      row.IntField != nullptr ? static_cast<double>(opt.*row.IntField) : static_cast<double>(opt.*row.FloatField);
  // A paired row counts as checked when its stored value differs from Off. Off is first rounded to
  // float, so a float field that holds Off stored as a float still compares equal.
  const bool checked = row.Kind != _BIND_KIND::Paired || raw != static_cast<double>(static_cast<float>(row.Off));
  if (row.Kind == _BIND_KIND::Paired && !checked) return {false, 0};
  double shown = raw;
  // Integer division, as a whole number of the entered unit.
  if (row.IntField != nullptr && row.Conv != _BIND_CONV::Trunc)
    shown = static_cast<double>(opt.*row.IntField / static_cast<int32_t>(Factor(row.Conv)));
  return {checked, shown};
}
