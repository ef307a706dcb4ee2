/*
 * Builds DVD title sets with ffmpeg, mplex, dvdauthor and (for the damage title) genisoimage, and
 * BarCodeFilter stamps each picture with its own number. ReadPictureNumber reads those numbers
 * back from decoded output. A second path parses the VOB bytes directly: packs are walked sector
 * by sector to rebuild the video elementary stream with each byte's sector. From that,
 * PictureSectors maps pictures to sectors, and PicturesLostTo predicts which pictures a run of
 * unreadable sectors may cost. ExpectEveryPictureBut checks decoded numbers against that
 * prediction, and ZeroSectors and CopyDamageTitleSet make the damaged copies to test on.
 */
#include "support/damage_material.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/testsupport.h"

namespace sylvo_test {

namespace {

// Every VOB scan below steps in whole sectors of this size and ignores a trailing partial sector.
constexpr size_t kSector = 2048;
// Eight boxes of 44 samples span 352 = kTitleWidth, so numbers 0-255 fit in the band.
constexpr int kBits = 8;
constexpr int kBoxWidth = 44;
constexpr int kBoxHeight = 32;
// Decoded frames are scaled to this width before reading, so box i always lies at x = 44·i
// whatever the source width.
constexpr int32_t kTitleWidth = 352;

// The bar code: a black band, then one white box per set bit (drawn while
// the picture number has that bit).
std::string BarCodeFilter() {
  // The black band's 352 x 32 equals kBits·kBoxWidth by kBoxHeight; the white boxes are drawn over
  // it afterwards, so an unset bit stays black.
  std::string filter = "drawbox=x=0:y=0:w=352:h=32:color=black:t=fill";
  // In drawbox, n is the frame count from 0; for picture 5 (binary 101) only boxes 0 and 2, at x =
  // 0 and x = 88, are enabled. The comma inside bitand is escaped so the filtergraph does not
  // split there.
  for (int i = 0; i < kBits; ++i)
    filter += ",drawbox=x=" + std::to_string(i * kBoxWidth) + ":y=0:w=" + std::to_string(kBoxWidth) +
              ":h=" + std::to_string(kBoxHeight) + ":color=white:t=fill:enable='bitand(n\\," + std::to_string(1 << i) +
              ")'";
  return filter;
}

}  // namespace

std::string DamageTitleSet() {
  const std::string parent = std::string(SYLVO_BINARY_DIR) + "/cache/damage";
  const std::string dir = parent + "/title";
  const std::string xml =
      "<dvdauthor><vmgm/><titleset><titles><video format=\"ntsc\" aspect=\"4:3\"/><audio lang=\"en\"/>"
      "<pgc><vob file=\"v.mpg\" chapters=\"0,1.5,3,4.5\"/></pgc></titles></titleset></dvdauthor>\n";
  // 180 pictures of audio at 48 kHz: 180 x 1601.6 samples.
  const std::string script =
      "set -e; rm -rf d; " SYLVO_FFMPEG " -f lavfi -i \"testsrc2=size=352x240:rate=30000/1001," + BarCodeFilter() +
      "\" -frames:v 180 -c:v mpeg2video -pix_fmt yuv420p -b:v 4000k -minrate 3000k -maxrate 6000k -bufsize 1835k"
      " -g 12 -bf 2 -flags +cgop -mpv_flags +strict_gop -sc_threshold 1000000000" SYLVO_FFMPEG_VIDEO_OUT
      " -f mpeg2video v.m2v;"
      " printf '\\000\\000\\001\\267' >> v.m2v; " SYLVO_FFMPEG
      " -f lavfi -i 'aevalsrc=exprs=0.5*sin(2*PI*500*t)|0.5*sin(2*PI*1000*t):c=stereo:s=48000,atrim=end_sample=288288'"
      " -c:a ac3 -b:a 192k" SYLVO_FFMPEG_OUT
      " -f ac3 a.ac3;"
      " mplex -v 0 -f 8 -o v.mpg v.m2v a.ac3;"
      " VIDEO_FORMAT=NTSC dvdauthor -o d -x a.xml >/dev/null 2>&1; mkdir -p d/AUDIO_TS;"
      " genisoimage -quiet -dvd-video -udf -V SYLVO_DAMAGE -o damage.iso d; mv damage.iso d/";
  // The fixed, closed GOPs of 12 (-g 12, +cgop, strict_gop, a scene-change threshold too high to
  // trigger) are what let PictureSectors number pictures as GOP count × kDamageGop plus temporal
  // reference.
  return CachedTitleSet(dir, xml, script, "damage.iso", "damage");
}

std::string NumberedTitleSet(NumberedTitle kind) {
  const bool pal = kind == NUMBERED_PAL;
  const bool film = kind == NUMBERED_FILM;
  const std::string parent = std::string(SYLVO_BINARY_DIR) + "/cache/numbered";
  // Each kind gets its own cached folder, so the three builds never share files.
  const std::string dir = parent + (pal ? "/pal" : film ? "/film" : "/interlaced");
  const std::string xml = std::string("<dvdauthor><vmgm/><titleset><titles><video format=\"") + (pal ? "pal" : "ntsc") +
                          "\" aspect=\"4:3\"/><audio lang=\"en\"/>"
                          "<pgc><vob file=\"v.mpg\"/></pgc></titles></titleset></dvdauthor>\n";
  std::string video;
  int64_t samples = 0;
  if (pal) {
    // 150 pictures at 25 fps: 6 s.
    video = SYLVO_FFMPEG " -f lavfi -i \"testsrc2=size=352x288:rate=25," + BarCodeFilter() +
            "\" -frames:v 150 -c:v mpeg2video -pix_fmt yuv420p -b:v 3000k -maxrate 6000k -bufsize 1835k"
            " -g 12 -bf 2 -flags +cgop -sc_threshold 1000000000" SYLVO_FFMPEG_VIDEO_OUT " -f mpeg2video v.m2v;";
    // 6 s of 48 kHz audio: 6 × 48000.
    samples = 288000;
  } else if (film) {
    // 96 film pictures coded for 3:2 pulldown (in two fields of 240 rows
    // each, which a 240-row picture could not be): 4.004 s.
    video = SYLVO_FFMPEG " -f lavfi -i \"testsrc2=size=352x480:rate=24000/1001," + BarCodeFilter() +
            "\" -frames:v 96 -pix_fmt yuv420p" SYLVO_FFMPEG_OUT
            " -f yuv4mpegpipe - | mpeg2enc -v 0 -f 8 -F 1 -a 2 -p -b 3000 -g 12 -G 12 -o v.m2v;";
    // 4.004 s × 48000 = 192192 samples, matching 96 film pictures shown through pulldown at
    // 30000/1001.
    samples = 192192;
  } else {
    // 120 pictures at 30000/1001, coded interlaced, top field first, each
    // field numbered on its own (the even numbers on the top fields): 4.004 s.
    video = SYLVO_FFMPEG " -f lavfi -i \"testsrc2=size=352x240:rate=60000/1001," + BarCodeFilter() +
            ",tinterlace=mode=interleave_top\" -frames:v 120 -c:v mpeg2video -pix_fmt yuv420p -b:v 4000k"
            " -maxrate 8000k -bufsize 1835k -g 12 -bf 2 -flags +cgop+ilme+ildct -top 1 -sc_threshold "
            "1000000000" SYLVO_FFMPEG_VIDEO_OUT " -f mpeg2video v.m2v;";
    // The same 4.004 s: 120 frames at 30000/1001.
    samples = 192192;
  }
  // The chosen video command is followed by the same stream-end bytes, audio, multiplexing and
  // dvdauthor steps as the damage title, but no ISO image is made.
  const std::string script = "set -e; rm -rf d; " + video +
                             " printf '\\000\\000\\001\\267' >> v.m2v; " SYLVO_FFMPEG
                             " -f lavfi -i 'aevalsrc=exprs=0.5*sin(2*PI*500*t)|0.5*sin(2*PI*1000*t):c=stereo:s=48000,"
                             "atrim=end_sample=" +
                             std::to_string(samples) +
                             "' -c:a ac3 -b:a 192k" SYLVO_FFMPEG_OUT
                             " -f ac3 a.ac3; mplex -v 0 -f 8 -o v.mpg v.m2v a.ac3; VIDEO_FORMAT=" +
                             (pal ? "PAL" : "NTSC") + " dvdauthor -o d -x a.xml >/dev/null 2>&1; mkdir -p d/AUDIO_TS";
  return CachedTitleSet(dir, xml, script, "VIDEO_TS/VTS_01_1.VOB", "numbered");
}

// The NTSC facts reuse the damage title set itself, so its undamaged pictures are checked the same
// way as the other numbered titles.
NumberedTitleFacts NumberedNtsc() { return {"NTSC", DamageTitleSet(), kDamagePictures, 240, false}; }
NumberedTitleFacts NumberedPal() { return {"PAL", NumberedTitleSet(NUMBERED_PAL), 150, 288, false}; }
NumberedTitleFacts NumberedFilm() { return {"film", NumberedTitleSet(NUMBERED_FILM), 96, 480, false}; }
NumberedTitleFacts NumberedInterlaced() {
  return {"interlaced", NumberedTitleSet(NUMBERED_INTERLACED), 120, 240, true};
}

// Needs at least 32 rows of luma, each width samples apart; a row narrower than the eight boxes
// returns -1 at once.
int ReadPictureNumber(const uint8_t* luma, int32_t width) {
  if (luma == nullptr || width < kBits * kBoxWidth) return -1;
  int number = 0;
  for (int i = 0; i < kBits; ++i) {
    // The inside of the box, clear of its edges.
    int64_t sum = 0, count = 0;
    // Samples rows 8-23 and, in each box, the 24 columns lying 10 inward from both edges (384
    // samples), avoiding blur where boxes meet each other or the picture below.
    for (int y = 8; y < kBoxHeight - 8; ++y)
      for (int x = i * kBoxWidth + 10; x < (i + 1) * kBoxWidth - 10; ++x, ++count) sum += luma[y * width + x];
    const int64_t mean = sum / count;
    // A mean above 180 counts as white (bit set) and 60 or below as black. Anything in between
    // fails the whole read with -1 rather than guessing one bit.
    if (mean > 180) number |= 1 << i;
    else if (mean > 60) return -1;
  }
  return number;
}

// Matches only a pack header without stuffing that is directly followed by a system header start
// code; the returned values are sector indexes, not byte offsets.
std::vector<int32_t> NavPackSectors(const std::vector<uint8_t>& vob) {
  std::vector<int32_t> sectors;
  for (size_t at = 0; at + kSector <= vob.size(); at += kSector) {
    const uint8_t* p = vob.data() + at;
    // A pack header of 14 bytes, then the system header a navigation pack starts with.
    if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA && p[14] == 0 && p[15] == 0 && p[16] == 1 && p[17] == 0xBB)
      sectors.push_back(static_cast<int32_t>(at / kSector));
  }
  return sectors;
}

std::vector<PictureData> PictureSectors(const std::vector<uint8_t>& vob) {
  // The video elementary stream, each byte with the sector it came from.
  std::vector<uint8_t> es;
  std::vector<int32_t> sector_of;
  for (size_t at = 0; at + kSector <= vob.size(); at += kSector) {
    const uint8_t* p = vob.data() + at;
    if (!(p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA)) continue;
    // The pack header is 14 bytes plus the stuffing count held in the low three bits of byte 13.
    size_t i = 14 + (p[13] & 7);  // MPEG-2 pack header and its stuffing
    // Walks consecutive PES packets until the sector ends or a byte run that is no start code
    // appears.
    while (i + 6 <= kSector && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      const uint8_t id = p[i + 3];
      const size_t length = size_t(p[i + 4]) << 8 | p[i + 5];
      // Clamped so that a length field running past the sector cannot pull in bytes of the next
      // one.
      const size_t end = std::min(kSector, i + 6 + length);
      // Only stream 0xE0 is collected; byte 8 of its PES header gives the header data length, so
      // the payload begins at 9 plus that.
      if (id == 0xE0 && i + 9 <= end) {
        const size_t payload = i + 9 + p[i + 8];
        for (size_t k = payload; k < end; ++k) {
          es.push_back(p[k]);
          sector_of.push_back(static_cast<int32_t>(at / kSector));
        }
      }
      i = end;
    }
  }
  // Pictures from their start codes; the sequence and GOP headers before an
  // I picture belong to its data.
  std::vector<PictureData> pictures;
  std::vector<size_t> starts;  // where each picture's data begins in the stream
  int gop = -1;
  size_t header_start = SIZE_MAX;  // where the headers before the next picture begin
  size_t data_end = es.size();
  // Six bytes must remain after a start code so that a picture header's temporal reference and
  // type bits can be read.
  for (size_t k = 0; k + 6 <= es.size(); ++k) {
    if (es[k] != 0 || es[k + 1] != 0 || es[k + 2] != 1) continue;
    const uint8_t code = es[k + 3];
    if (code == 0xB3 || code == 0xB8) {
      // Keeps the first of a run of sequence (0xB3) and GOP (0xB8) headers, so a picture's data
      // starts at its sequence header when both precede it.
      if (header_start == SIZE_MAX) header_start = k;
      if (code == 0xB8) ++gop;
    } else if (code == 0x00) {
      starts.push_back(header_start != SIZE_MAX ? header_start : k);
      header_start = SIZE_MAX;
      PictureData d;
      // The temporal reference is 10 bits: byte 4 plus the top two bits of byte 5. In the third
      // GOP (gop 2), a reference of 5 gives 2 × 12 + 5 = 29. The coding type is the next three
      // bits.
      d.number = gop * kDamageGop + (es[k + 4] << 2 | es[k + 5] >> 6);
      d.type = (es[k + 5] >> 3) & 7;
      pictures.push_back(d);
    } else if (code == 0xB7) {
      // A sequence end code ends the data, so the last picture stops there and nothing after it is
      // scanned.
      data_end = k;
      break;
    }
  }
  for (size_t i = 0; i < pictures.size(); ++i) {
    // Each picture runs up to where the next picture's data, including its headers, begins; the
    // last picture runs to the end of the data.
    size_t end = i + 1 < starts.size() ? starts[i + 1] : data_end;
    // The zero bytes that stuff the stream before the next start code carry
    // nothing of the picture.
    while (end > starts[i] + 4 && es[end - 1] == 0) --end;
    // Repeated sectors collapse, so sectors lists each sector once in stream order.
    for (size_t k = starts[i]; k < end; ++k)
      if (pictures[i].sectors.empty() || pictures[i].sectors.back() != sector_of[k])
        pictures[i].sectors.push_back(sector_of[k]);
  }
  return pictures;
}

// One entry per whole sector, kept even when empty so that indexes match sector numbers.
std::vector<std::vector<uint8_t>> SectorStreams(const std::vector<uint8_t>& vob) {
  std::vector<std::vector<uint8_t>> sectors;
  for (size_t at = 0; at + kSector <= vob.size(); at += kSector) {
    const uint8_t* p = vob.data() + at;
    std::vector<uint8_t> ids;
    if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA) {
      size_t i = 14 + (p[13] & 7);
      while (i + 6 <= kSector && p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
        const uint8_t id = p[i + 3];
        const size_t end = i + 6 + (size_t(p[i + 4]) << 8 | p[i + 5]);
        const size_t sub = i + 9 + p[i + 8];
        // For private stream 1 (0xBD), the first payload byte, the sub-stream id, is recorded in
        // place of the stream id when it lies inside the sector.
        ids.push_back(id == 0xBD && sub < kSector ? p[sub] : id);
        i = end;
      }
    }
    sectors.push_back(ids);
  }
  return sectors;
}

std::set<int> PicturesLostTo(const std::vector<PictureData>& pictures, int32_t first, int32_t count) {
  // A picture is touched when any of its sectors falls in [first, first + count).
  auto touched = [&](const PictureData& p) {
    for (int32_t s : p.sectors)
      if (s >= first && s < first + count) return true;
    return false;
  };
  std::set<int> lost;
  size_t i = 0;
  while (i < pictures.size() && !touched(pictures[i])) ++i;
  for (; i < pictures.size(); ++i) {
    if (pictures[i].type == 1 && pictures[i].sectors.front() >= first + count) break;
    lost.insert(pictures[i].number);
  }
  return lost;
}

std::vector<int> OutputPictureNumbers(const std::string& file) {
  int status = 0;
  // Every frame is scaled to 352 x 240 and only its top 32 rows, where the bar code lies, are
  // kept. Passthrough timing stops ffmpeg from duplicating or dropping frames.
  const std::string raw = capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) +
                                              " -map 0:v:0 -fps_mode passthrough -vf scale=352:240,crop=352:32:0:0"
                                              " -f rawvideo -pix_fmt gray -",
                                          &status);
  std::vector<int> numbers;
  // One raw gray frame is 352 × 32 = 11264 bytes, one byte per sample.
  const size_t size = size_t(kTitleWidth) * kBoxHeight;
  // A failing ffmpeg yields no numbers at all, and a trailing partial frame is ignored.
  for (size_t at = 0; status == 0 && at + size <= raw.size(); at += size)
    numbers.push_back(ReadPictureNumber(reinterpret_cast<const uint8_t*>(raw.data()) + at, kTitleWidth));
  return numbers;
}

// ASSERT_GE returns from this function at the first failure, so nothing after it is checked.
void ExpectEveryPictureBut(const std::vector<int>& numbers, int first, int last, const std::set<int>& lost) {
  std::set<int> missing;
  int next = first;
  // For example, numbers 0, 1, 4, 5 with first 0 and last 5 put pictures 2 and 3 into missing, and
  // both must be in lost. A -1, a repeat or a step backwards fails the assertion.
  for (int n : numbers) {
    ASSERT_GE(n, next) << "a frame that is no picture of the title, out of order or repeated";
    for (; next < n; ++next) missing.insert(next);
    next = n + 1;
  }
  // next ends one past the last number seen, so the final picture must be present even when lost
  // contains it.
  EXPECT_EQ(next, last + 1) << "the last picture";
  for (int n : missing) EXPECT_TRUE(lost.count(n)) << "picture " << n << " lost";
}

bool ZeroSectors(const std::string& path, int64_t first, int64_t count) {
  // r+b opens for update without truncating, and fails when the file does not exist.
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return false;
  const std::vector<uint8_t> zeros(kSector, 0);
  // Seeks to byte first × 2048, so sector 3 starts at 6144.
  bool ok = std::fseek(f, static_cast<long>(first * int64_t{kSector}), SEEK_SET) == 0;
  for (int64_t i = 0; ok && i < count; ++i) ok = std::fwrite(zeros.data(), 1, kSector, f) == kSector;
  // fclose runs even after a failed seek or write; the result is true only when every write and
  // the close succeeded.
  return std::fclose(f) == 0 && ok;
}

std::string CopyDamageTitleSet(const std::string& name) {
  // An empty path means DamageTitleSet already failed and reported it, so no failure is added
  // here.
  const std::string from = DamageTitleSet();
  if (from.empty()) return "";
  const std::string to = scratch_dir(name);
  std::error_code ec;
  // Copies the whole folder, VIDEO_TS and damage.iso, so the damage is done to the copy and the
  // cached set is left as built.
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, ec);
  if (ec) {
    ADD_FAILURE() << "could not copy the damage title set: " << ec.message();
    return "";
  }
  return to;
}

}  // namespace sylvo_test
