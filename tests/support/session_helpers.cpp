#include "support/session_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/source/ifo.h"
#include "support/testsupport.h"

namespace sylvo_test {

void KeepPicture(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t w, int32_t h, void* user) {
  VideoPicture p;
  p.width = w;
  p.height = h;
  p.chroma_width = w / 2;
  p.chroma_height = h / 2;
  p.y.assign(y, y + static_cast<size_t>(w) * h);
  p.cb.assign(cb, cb + static_cast<size_t>(p.chroma_width) * p.chroma_height);
  p.cr.assign(cr, cr + static_cast<size_t>(p.chroma_width) * p.chroma_height);
  static_cast<std::vector<VideoPicture>*>(user)->push_back(std::move(p));
}

std::vector<std::string> TitleSetVobs(const std::string& video_ts) {
  std::vector<std::string> vobs;
  for (int i = 1; i <= 9; ++i) {
    std::string path = video_ts + "/VTS_01_" + std::to_string(i) + ".VOB";
    if (!std::filesystem::exists(path)) break;
    vobs.push_back(path);
  }
  return vobs;
}

void KeepPlanes(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int32_t w, int32_t h, void* user) {
  const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<uint8_t> all(y, y + luma);
  all.insert(all.end(), cb, cb + luma / 4);
  all.insert(all.end(), cr, cr + luma / 4);
  static_cast<PicturePlanes*>(user)->planes.push_back(std::move(all));
}

SessionSettings VideoWithSubtitleTrack(int32_t sub_track, int32_t title) {
  SessionSettings s;
  s.fps_index = 3;
  s.mode = DEC_MODE_VIDEO;
  s.sub_track = sub_track;
  s.title = title;
  return s;
}

uint64_t HashBytes(const uint8_t* data, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

bool OpenFiles(const std::vector<std::string>& files, const SessionSettings& s, int32_t drive_access, SessionRun& run) {
  std::vector<const char*> names;
  for (const std::string& v : files) names.push_back(v.c_str());
  dec_set_mode(s.mode);
  run.opened = dec_open(static_cast<int32_t>(names.size()), names.data(), 1, s.audio_track, s.audio_format_code,
                        s.sub_track, 0, 1, drive_access, s.audio_mode_setting, s.fps_index, s.detect_film, s.force_film,
                        s.audio_gain, s.title, s.angle, s.idct_choice, 0, 128, 0, 0, s.field_op, 0, 0, 4, 0, "none.ac3",
                        &run.fps, &run.chroma_format, &run.width, &run.height) == 1;
  return run.opened;
}

bool TakeFrames(SessionRun& run, const SessionSettings& s, FrameFn on_frame, void* user, size_t max_frames) {
  int32_t w = 0, h = 0, values = 0;
  int16_t* pcm = nullptr;
  for (size_t taken = 0; taken < max_frames; ++taken) {
    // Audio-only sessions hand out no picture: the record stays empty.
    _FRAME_INFO frame{};
    if (!dec_get_frame(&frame, &w, &h, &pcm, &values)) return true;
    OutFrame out{frame.PictureNumber, frame.Time, 0.0, values, 0};
    if (frame.Y) {
      uint64_t sum = 0;
      const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h);
      for (size_t i = 0; i < size; ++i) sum += frame.Y[i];
      out.mean_luma = static_cast<double>(sum) / static_cast<double>(size);
      out.luma_hash = HashBytes(frame.Y, size);
      if (on_frame) on_frame(frame.Y, frame.Cb, frame.Cr, w, h, user);
    }
    if (pcm && s.mode != DEC_MODE_VIDEO) run.pcm.insert(run.pcm.end(), pcm, pcm + values);
    run.frames.push_back(out);
  }
  return false;
}

std::string LongTitleSet() {
  const std::string dir = std::string(SYLVO_BINARY_DIR) + "/cache/session/long";
  const std::string xml =
      "<dvdauthor><vmgm/><titleset><titles><video format=\"ntsc\"/><pgc><vob file=\"v.mpg\"/></pgc>"
      "</titles></titleset></dvdauthor>\n";
  // Run in a work folder, so the recipe names no path.
  const std::string script = "set -e; rm -rf d; " SYLVO_FFMPEG
                             " -f lavfi"
                             " -i testsrc2=size=720x480:rate=30000/1001 -frames:v 300 -c:v mpeg2video -pix_fmt yuv420p"
                             " -b:v 7000k -maxrate 8000k -minrate 6000k -bufsize 1835k -g 15 -bf 2 -flags +cgop"
                             " -sc_threshold 1000000000" SYLVO_FFMPEG_VIDEO_OUT
                             " -f mpeg2video v.m2v;"
                             " printf '\\000\\000\\001\\267' >> v.m2v;"
                             " mplex -v 0 -f 8 -o v.mpg v.m2v;"
                             " VIDEO_FORMAT=NTSC dvdauthor -o d -x a.xml >/dev/null 2>&1; mkdir -p d/AUDIO_TS;"
                             " genisoimage -quiet -dvd-video -udf -V SYLVO_LONG -o long.iso d; mv long.iso d/";
  return CachedTitleSet(dir, xml, script, "long.iso", "long");
}

SessionRun RunTitle(const std::string& video_ts, const SessionSettings& s, FrameFn on_frame, void* user) {
  SessionRun run;
  if (!src_open_ifo((video_ts + "/VTS_01_0.IFO").c_str())) return run;
  if (!OpenFiles(TitleSetVobs(video_ts), s, 0, run)) return run;
  TakeFrames(run, s, on_frame, user);
  dec_close();
  return run;
}

SessionSettings ConversionSessionSettings(int32_t fps_index) {
  SessionSettings s;
  s.fps_index = fps_index;
  s.detect_film = 1;
  s.field_op = 3;
  s.angle = 1;
  return s;
}

namespace {

struct KeptNumbers {
  std::vector<int> numbers;
  bool fields = false;
};

void KeepPictureNumber(const uint8_t* y, const uint8_t*, const uint8_t*, int32_t w, int32_t, void* user) {
  auto* kept = static_cast<KeptNumbers*>(user);
  const int n = ReadPictureNumber(y, w);
  kept->numbers.push_back(kept->fields && n >= 0 ? n / 2 : n);
}

}  // namespace

std::vector<int> SessionPictureNumbers(const NumberedTitleFacts& title, const SessionSettings& s) {
  KeptNumbers kept;
  kept.fields = title.fields;
  const SessionRun run = RunTitle(title.folder + "/VIDEO_TS", s, KeepPictureNumber, &kept);
  EXPECT_TRUE(run.opened) << title.what;
  EXPECT_EQ(kept.numbers.size(), run.frames.size()) << title.what << ": a frame without a picture";
  return kept.numbers;
}

}  // namespace sylvo_test
