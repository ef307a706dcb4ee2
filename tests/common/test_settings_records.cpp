// Defaults of the item settings records, and copies that never share the
// file list.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "common/array.h"
#include "common/settings_records.h"

namespace {

TEST(SettingsRecords, ClipRecordsTravelInArrays) {
  static_assert(std::is_trivially_copyable_v<_CLIP_INFO>);
  _Array<_CLIP_INFO> clips(16);
  _CLIP_INFO c{};
  c.StartTime = 4;
  c.EndTime = 6;
  c.Checked = 1;
  std::strcpy(c.Name, "Convert All");
  clips.Add(c);
  _Array<_CLIP_INFO> copy = clips;
  EXPECT_EQ(copy.items[0].EndTime, 6u);
  EXPECT_STREQ(copy.items[0].Name, "Convert All");
}

TEST(SettingsRecords, ConvertSettingsDefaults) {
  _CONVERT_SETTINGS s;
  std::memset(&s, 0x5A, sizeof s);
  InitConvertSettingsRecord(&s);
  EXPECT_STREQ(s.OutputName, "none.mpg");
  EXPECT_EQ(s.OutputKind, 0);
  EXPECT_EQ(s.VideoBitrate, 1150);
  EXPECT_EQ(s.MaxBitrate, 2600);
  EXPECT_EQ(s.AudioBitrateChoice, 11);
  EXPECT_EQ(s.FrameWidth, 352);
  EXPECT_EQ(s.FrameHeight, 288);
  EXPECT_EQ(s.ScalerKernel, 2);
  EXPECT_EQ(s.PreviewInterval, 25);
  EXPECT_EQ(s.VideoEnabled, 1);
  EXPECT_EQ(s.AviAudio, 2);
  EXPECT_STREQ(s.AviCodecName, "None");
  EXPECT_EQ(s.AviCodecTag[0], 0u);
  EXPECT_EQ(s.VolumeSize, 730);
  EXPECT_EQ(s.SplitMode, 5);
  EXPECT_EQ(s.CustomRatioActive, 0);
  EXPECT_EQ(s.CropLeft, 0.0);
  EXPECT_EQ(s.CropTop, 0.0);
  EXPECT_EQ(s.CropBottom, 1.0);
  EXPECT_EQ(s.CropRight, 1.0);
  EXPECT_EQ(s.EnableSecond, 0);
}

TEST(SettingsRecords, SourceSettingsDefaults) {
  _SOURCE_SETTINGS s;
  s.IfoPath = "old.ifo";
  SetSourceFiles(&s, {"a.vob"});
  InitSourceSettings(&s);
  EXPECT_TRUE(s.IfoPath.empty());
  EXPECT_EQ(s.Ac3DumpName, "none.ac3");
  EXPECT_EQ(s.FileCount, 0);
  EXPECT_TRUE(s.Files.empty());
  EXPECT_EQ(s.SourceMode, 1);
  EXPECT_EQ(s.DriveAccess, 1);
  EXPECT_EQ(s.FrameRateIndex, 2);
  EXPECT_EQ(s.Detect24Hz, 1);
  EXPECT_EQ(s.Force24Hz, 0);
  EXPECT_EQ(s.AudioGain, 3.0);
  EXPECT_EQ(s.CameraAngle, 1);
  EXPECT_EQ(s.PaletteColours, 1);
  EXPECT_EQ(s.LumaGain, 128);
  EXPECT_EQ(s.FieldOperation, 3);
  EXPECT_EQ(s.ReadBufferMB, 10);
  EXPECT_EQ(s.ReaderOption, 1);
  EXPECT_EQ(s.SurroundDownmix, 1);
  EXPECT_EQ(s.TitleIndex, 0);
  EXPECT_EQ(s.Duration, 0.0);
}

TEST(SettingsRecords, CopiesOwnTheirFileList) {
  _SOURCE_SETTINGS a;
  InitSourceSettings(&a);
  std::vector<std::string> names;
  for (int i = 1; i <= 25; ++i) names.push_back("VTS_01_" + std::to_string(i) + ".VOB");
  SetSourceFiles(&a, names);
  EXPECT_EQ(a.FileCount, 25);  // no fixed slot limit
  _SOURCE_SETTINGS b = a;
  SetSourceFiles(&a, {"other.mpg"});
  EXPECT_EQ(b.FileCount, 25);
  EXPECT_EQ(b.Files[24], "VTS_01_25.VOB");
  EXPECT_EQ(a.Files[0], "other.mpg");
}

// Black in the output: 16 without the luma filter, else what the filter
// makes of 16, held to the byte's range at both ends.
TEST(SettingsRecords, LumaBlackLevelIsHeldToTheByteRange) {
  const struct {
    int32_t filter, gain, offset;
    int32_t black;
  } cases[] = {
      {0, 512, -100, 16},       // filter off: the settings do not count
      {1, 128, 0, 16},          // unit gain
      {1, 256, 3, 35},          // trunc(32 + 3)
      {1, 100, 0, 12},          // trunc(12.5)
      {1, 128, -16, 0},         // exactly black
      {1, 128, -17, 0},         // a negative level is black, not 239
      {1, 128, -100000, 0},     //
      {1, 2048, 0, 255},        // 256 is white, not 0
      {1, 2147483647, 0, 255},  // a gain near the integer limit
      {1, -128, 0, 0},          // a negative gain
  };
  for (const auto& c : cases) {
    _SOURCE_SETTINGS s;
    InitSourceSettings(&s);
    s.LumaFilter = c.filter;
    s.LumaGain = c.gain;
    s.LumaOffset = c.offset;
    EXPECT_EQ(LumaBlackLevel(s), c.black) << c.filter << " " << c.gain << " " << c.offset;
  }
}

}  // namespace
