// The decode session on a damaged title set (made at test time, every
// picture numbered by a bar code), from files and from a disc image through
// the drive layer, while streaming as a conversion reads: every picture
// comes out whole (against ffmpeg's decode of the undamaged title) except
// those of the GOPs the damage lay in, and the source counts exactly the
// damaged sectors.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/source/drive.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "support/damage_material.h"
#include "support/session_helpers.h"
#include "support/source_material.h"
#include "support/testsupport.h"
#include "support/video_streams.h"

using namespace sylvo_test;

namespace {

constexpr size_t kSector = 2048;
constexpr int32_t kWidth = 352, kHeight = 240;
const char* const kMount = "/media/sylvo-damage-dvd";

SessionSettings Video() {
  SessionSettings s;
  s.fps_index = 3;
  s.mode = DEC_MODE_VIDEO;
  return s;
}

// The undamaged title: its VOB, where its VOBUs begin, and ffmpeg's decode
// of every picture.
struct Title {
  std::string folder;
  std::vector<uint8_t> vob;
  std::vector<int32_t> navs;
  std::vector<VideoPicture> reference;
  uint32_t vob_in_image = 0;  // first sector of the VOB in the image
};

const Title& Undamaged() {
  static Title t;
  if (!t.folder.empty()) return t;
  t.folder = DamageTitleSet();
  if (t.folder.empty()) return t;
  const std::string vob = t.folder + "/VIDEO_TS/VTS_01_1.VOB";
  t.vob = read_file(vob);
  t.navs = NavPackSectors(t.vob);
  int status = 0;
  const std::string raw = capture_command("ffmpeg -nostdin -v error -threads 1 -i " + shell_quote(vob) +
                                              " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -",
                                          &status);
  const size_t size = size_t(kWidth) * kHeight * 3 / 2;
  for (size_t at = 0; status == 0 && at + size <= raw.size(); at += size) {
    VideoPicture p;
    p.width = kWidth;
    p.height = kHeight;
    p.chroma_width = kWidth / 2;
    p.chroma_height = kHeight / 2;
    const auto* b = reinterpret_cast<const uint8_t*>(raw.data()) + at;
    p.y.assign(b, b + size_t(kWidth) * kHeight);
    p.cb.assign(b + p.y.size(), b + p.y.size() + p.y.size() / 4);
    p.cr.assign(b + p.y.size() + p.y.size() / 4, b + size);
    t.reference.push_back(std::move(p));
  }
  const std::vector<uint8_t> image = read_file(t.folder + "/damage.iso");
  for (size_t at = 0; at + t.vob.size() <= image.size(); at += kSector)
    if (std::memcmp(image.data() + at, t.vob.data(), t.vob.size()) == 0) {
      t.vob_in_image = static_cast<uint32_t>(at / kSector);
      break;
    }
  return t;
}

// The GOP (= VOBU) a sector of the VOB belongs to.
int GopOfSector(const Title& t, int32_t sector) {
  int gop = -1;
  for (int32_t nav : t.navs)
    if (nav <= sector) ++gop;
  return gop;
}

class SessionDamage : public ::testing::Test {
 protected:
  void SetUp() override {
    const Title& t = Undamaged();
    ASSERT_FALSE(t.folder.empty());
    // The material as the tests take it: one VOBU per GOP of 12 pictures,
    // ffmpeg's pictures carrying their numbers, the VOB found in the image.
    ASSERT_EQ(t.navs.size(), size_t(kDamagePictures / kDamageGop));
    ASSERT_EQ(t.reference.size(), size_t(kDamagePictures));
    for (int n = 0; n < kDamagePictures; ++n) ASSERT_EQ(ReadPictureNumber(t.reference[n].y.data(), kWidth), n);
    ASSERT_NE(t.vob_in_image, 0u);
  }
  void TearDown() override {
    dec_close();
    aspi_clear_images();
    src_clear_titles();
  }
};

// What a run handed out: the picture numbers in order, and how many frames
// were not a whole picture of the title.
struct Pictures {
  std::vector<int> numbers;
  int broken = 0;
};

void CheckPicture(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t w, int32_t h, void* user) {
  auto* pictures = static_cast<Pictures*>(user);
  const int n = w == kWidth && h == kHeight ? ReadPictureNumber(y, w) : -1;
  pictures->numbers.push_back(n);
  if (n < 0) {
    ++pictures->broken;
    return;
  }
  VideoPicture ours;
  ours.y.assign(y, y + size_t(w) * h);
  ours.cb.assign(cb, cb + size_t(w) * h / 4);
  ours.cr.assign(cr, cr + size_t(w) * h / 4);
  if (picture_psnr(ours, Undamaged().reference[size_t(n)]) < 40) ++pictures->broken;
}

// The numbers run up in order, each picture once, and every picture missing
// lies in one of the GOPs allowed.
void ExpectAllPicturesBut(const Pictures& got, const std::set<int>& gops) {
  EXPECT_EQ(got.broken, 0) << "frames that are no whole picture of the title";
  std::set<int> missing;
  int next = 0;
  for (int n : got.numbers) {
    ASSERT_GE(n, next) << "pictures out of order or repeated";
    for (; next < n; ++next) missing.insert(next);
    next = n + 1;
  }
  for (; next < kDamagePictures; ++next) missing.insert(next);
  for (int n : missing)
    EXPECT_TRUE(gops.count(n / kDamageGop)) << "picture " << n << " (GOP " << n / kDamageGop << ") lost";
}

struct Damage {
  const char* what;
  int vobu;         // where it starts: a VOBU of the title ...
  int32_t offset;   // ... and a sector within it
  int32_t count;    // sectors
  bool unreadable;  // unreadable on the drive rather than zeroed
  bool drive;       // read through the drive layer from the image
  int spread;       // GOPs before and after the damaged ones that may be lost too
};

// One zeroed or unreadable sector inside the second cell (VOBUs 4 to 6), its
// VOBU's navigation pack, and 200 sectors from the second cell into the
// third.
const Damage kDamages[] = {
    {"a zeroed sector", 5, 30, 1, false, false, 0},
    {"a zeroed navigation pack", 5, 0, 1, false, false, 0},
    {"200 zeroed sectors", 6, 20, 200, false, false, 1},
    {"a zeroed sector on the disc", 5, 30, 1, false, true, 0},
    {"an unreadable sector on the disc", 5, 30, 1, true, true, 0},
    {"200 unreadable sectors on the disc", 6, 20, 200, true, true, 1},
};

TEST_F(SessionDamage, OnlyTheDamagedGopsAreLost) {
  const Title& t = Undamaged();
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    const std::string copy = CopyDamageTitleSet("session_damage");
    ASSERT_FALSE(copy.empty());
    const int32_t first = t.navs[size_t(d.vobu)] + d.offset;
    std::set<int> gops;
    for (int32_t s = first; s < first + d.count; ++s) gops.insert(GopOfSector(t, s));
    const int lo = *gops.begin() - d.spread, hi = *gops.rbegin() + d.spread;
    for (int g = lo; g <= hi; ++g) gops.insert(g);
    std::vector<std::string> files = {copy + "/VIDEO_TS/VTS_01_1.VOB"};
    if (d.drive) {
      if (!d.unreadable) {
        ASSERT_TRUE(ZeroSectors(copy + "/damage.iso", t.vob_in_image + first, d.count));
      }
      ASSERT_TRUE(aspi_register_image(kMount, (copy + "/damage.iso").c_str()));
      if (d.unreadable) {
        ASSERT_TRUE(aspi_image_set_unreadable(kMount, t.vob_in_image + first, d.count));
      }
      files = {std::string(kMount) + "/VIDEO_TS/VTS_01_1.VOB"};
    } else {
      ASSERT_TRUE(ZeroSectors(files[0], first, d.count));
    }
    ASSERT_NE(src_open_ifo((copy + "/VIDEO_TS/VTS_01_0.IFO").c_str()), nullptr);
    ASSERT_GE(src_titles.Items[0].CellCount, 3);
    BoxRecorder boxes;
    SessionRun run;
    ASSERT_TRUE(OpenFiles(files, Video(), d.drive ? 1 : 0, run));
    src_set_streaming(1);  // as a conversion reads
    Pictures pictures;
    EXPECT_TRUE(TakeFrames(run, Video(), CheckPicture, &pictures));
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
    EXPECT_EQ(src_get_skipped_sectors(), d.count);
    ExpectAllPicturesBut(pictures, gops);
    dec_close();
    aspi_clear_images();
  }
}

TEST_F(SessionDamage, DamageAtTheSeekTargetIsSkippedWhileStreaming) {
  // A conversion's seek streams: damage right at the target costs no more
  // than the sector, where a preview seek shows the error.
  const Title& t = Undamaged();
  const std::string copy = CopyDamageTitleSet("session_damage_seek");
  ASSERT_FALSE(copy.empty());
  const int32_t target = t.navs[8];
  ASSERT_TRUE(ZeroSectors(copy + "/VIDEO_TS/VTS_01_1.VOB", target, 1));
  ASSERT_NE(src_open_ifo((copy + "/VIDEO_TS/VTS_01_0.IFO").c_str()), nullptr);
  SessionRun run;
  ASSERT_TRUE(OpenFiles({copy + "/VIDEO_TS/VTS_01_1.VOB"}, Video(), 0, run));
  {
    BoxRecorder boxes;
    EXPECT_EQ(dec_seek(target), 0);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[0], "Invalid block or read error");
    EXPECT_EQ(boxes.texts[1], "Ocurred error while seeking DVD video");
  }
  BoxRecorder boxes;
  ASSERT_EQ(dec_seek_streaming(target), 1);
  EXPECT_EQ(src_get_skipped_sectors(), 1);
  Pictures pictures;
  TakeFrames(run, Video(), CheckPicture, &pictures);
  EXPECT_TRUE(boxes.texts.empty());
  EXPECT_EQ(pictures.broken, 0);
  // The navigation pack held no picture: the GOP after it comes out whole.
  ASSERT_FALSE(pictures.numbers.empty());
  EXPECT_EQ(pictures.numbers.front(), 8 * kDamageGop);
  EXPECT_EQ(pictures.numbers.back(), kDamagePictures - 1);
}

// A plane under field interpolation: even rows kept, each odd row the
// truncating mean of the rows around it, the last row a copy of the one above.
std::vector<uint8_t> Interpolated(const std::vector<uint8_t>& in, int32_t w, int32_t h) {
  std::vector<uint8_t> out(in);
  for (int32_t r = 1; r < h; r += 2)
    for (int32_t x = 0; x < w; ++x)
      out[size_t(r) * w + x] = r == h - 1 ? in[size_t(r - 1) * w + x]
                                          : uint8_t((in[size_t(r - 1) * w + x] + in[size_t(r + 1) * w + x]) >> 1);
  return out;
}

// Field interpolation (the default field operation) hands out each picture
// exactly as decoded, interpolated when it is coded interlaced (as ffprobe
// reads the title) and whole when progressive, also where damage cut a
// picture short and it keeps what its frame store held before (B pictures
// are interpolated in the decoder's own planes, which the next B picture is
// then decoded over).
TEST_F(SessionDamage, FieldInterpolationIsTheDecodedPictureInterpolatedWhenInterlaced) {
  const Title& t = Undamaged();
  const std::string order = sylvo_test::capture_command(
      "ffprobe -v error -select_streams v:0 -show_entries stream=field_order -of default=nw=1:nk=1 " +
      sylvo_test::shell_quote(t.folder + "/VIDEO_TS/VTS_01_1.VOB"));
  const bool interlaced = order.rfind("progressive", 0) != 0;
  auto expected = [interlaced](const std::vector<uint8_t>& in, int32_t w, int32_t h) {
    return interlaced ? Interpolated(in, w, h) : in;
  };
  const int32_t offsets[] = {-1, 10, 30, 50, 75};  // -1: no damage
  for (const int32_t offset : offsets) {
    SCOPED_TRACE(offset < 0 ? std::string("undamaged") : "a zeroed sector " + std::to_string(offset) + " into VOBU 5");
    const std::string copy = CopyDamageTitleSet("session_damage_fields");
    ASSERT_FALSE(copy.empty());
    const std::string vob = copy + "/VIDEO_TS/VTS_01_1.VOB";
    if (offset >= 0) {
      ASSERT_TRUE(ZeroSectors(vob, t.navs[5] + offset, 1));
    }
    std::vector<VideoPicture> decoded[2];
    for (int k = 0; k < 2; ++k) {
      ASSERT_NE(src_open_ifo((copy + "/VIDEO_TS/VTS_01_0.IFO").c_str()), nullptr);
      SessionSettings s = Video();
      s.field_op = k == 0 ? 0 : 3;
      SessionRun run;
      ASSERT_TRUE(OpenFiles({vob}, s, 0, run));
      src_set_streaming(1);
      TakeFrames(run, s, KeepPicture, &decoded[k]);
      dec_close();
      src_clear_titles();
    }
    ASSERT_EQ(decoded[0].size(), decoded[1].size());
    ASSERT_GT(decoded[0].size(), size_t(kDamagePictures / 2));
    for (size_t n = 0; n < decoded[0].size(); ++n) {
      const VideoPicture& as_decoded = decoded[0][n];
      const VideoPicture& interpolated = decoded[1][n];
      ASSERT_EQ(interpolated.y, expected(as_decoded.y, as_decoded.width, as_decoded.height)) << "frame " << n;
      ASSERT_EQ(interpolated.cb, expected(as_decoded.cb, as_decoded.chroma_width, as_decoded.chroma_height))
          << "frame " << n;
      ASSERT_EQ(interpolated.cr, expected(as_decoded.cr, as_decoded.chroma_width, as_decoded.chroma_height))
          << "frame " << n;
    }
  }
}

TEST_F(SessionDamage, AStopDuringAStreamingSeekIsNoError) {
  // With a read buffer of 20 MB a streaming fill tests the stop request: the
  // seek then fails quietly, and goes through again once the stop is over.
  const Title& t = Undamaged();
  ASSERT_NE(src_open_ifo((t.folder + "/VIDEO_TS/VTS_01_0.IFO").c_str()), nullptr);
  const std::string vob = t.folder + "/VIDEO_TS/VTS_01_1.VOB";
  const char* names[] = {vob.c_str()};
  dec_set_mode(DEC_MODE_VIDEO);
  double fps = 0;
  int32_t chroma = 0, w = 0, h = 0;
  ASSERT_EQ(dec_open(1, names, 1, 0, 0, -1, 0, 1, 0, 0, 3, 0, 0, 1.0, 0, 0, 0, 0, 128, 0, 0, 0, 0, 0, 20, 0, "none.ac3",
                     &fps, &chroma, &w, &h),
            1);
  BoxRecorder boxes;
  src_cancel = 1;
  EXPECT_EQ(dec_seek_streaming(t.navs[3]), 0);
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
  src_cancel = 0;
  EXPECT_EQ(dec_seek_streaming(t.navs[3]), 1);
  _FRAME_INFO first;
  ASSERT_EQ(dec_get_last_frame(&first, nullptr, nullptr), 1);
  EXPECT_EQ(ReadPictureNumber(first.Y, w), 3 * kDamageGop);
  EXPECT_TRUE(boxes.texts.empty());
}

}  // namespace
