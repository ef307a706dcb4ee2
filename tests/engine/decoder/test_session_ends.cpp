// Nothing is lost at the end of a file or a title: plain files decode to
// their last picture and their last audio frame, as ffmpeg decodes them; a
// title's 44.1 kHz output carries all of its 48 kHz input; MPEG-1 time
// stamps place the audio; streams of one or two pictures open.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/decoder/resample.h"
#include "engine/source/ifo.h"
#include "engine/source/plain_scan.h"
#include "support/session_helpers.h"
#include "support/testsupport.h"
#include "support/video_streams.h"

using namespace sylvo_test;

namespace {

// Every encode is single-threaded and bit-exact, so the material is the same
// on any machine.
#define FF "ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "
#define EXACT " -threads 1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact "

// A file made by a shell command (OUT stands for its path), cached in the
// build tree. Empty (with a test failure) when the command failed.
std::string Material(const std::string& name, const std::string& command) {
  const std::string dir = std::string(SYLVO_BINARY_DIR) + "/cache/session_ends";
  const std::string path = dir + "/" + name;
  if (std::filesystem::exists(path)) return path;
  std::filesystem::create_directories(dir);
  const std::string work = scratch_dir("session_ends_" + name) + "/" + name;
  std::string cmd = command;
  for (size_t at; (at = cmd.find("OUT")) != std::string::npos;) cmd.replace(at, 3, shell_quote(work));
  if (run_command("bash -c " + shell_quote("set -e; " + cmd)) != 0 || !std::filesystem::exists(work)) {
    ADD_FAILURE() << "could not make " << name << ": " << cmd;
    return "";
  }
  std::error_code ec;
  std::filesystem::rename(work, path, ec);
  return ec ? work : path;
}

// --- Session runs ---------------------------------------------------------------

using Pictures = std::vector<VideoPicture>;

// Scans a plain file into a title and decodes it in the given mode.
SessionRun RunPlainFile(const std::string& file, SessionSettings s, Pictures* pictures = nullptr) {
  SessionRun run;
  const char* name = file.c_str();
  if (scan_files_to_title(1, &name, 0, 1, 0, 0) != 1) return run;
  s.title = 0;
  if (OpenFiles({file}, s, 0, run)) TakeFrames(run, s, pictures ? KeepPicture : nullptr, pictures);
  dec_close();
  src_clear_titles();
  return run;
}

// Index + 1 of the last stereo frame whose left sample is above the level.
size_t AudibleEnd(const std::vector<int16_t>& pcm, int level) {
  for (size_t i = pcm.size() / 2; i > 0; --i)
    if (std::abs(pcm[2 * (i - 1)]) > level) return i;
  return 0;
}

// Power of the left channel at a frequency (Goertzel) over [from, to) frames.
double PowerAt(const std::vector<int16_t>& pcm, size_t from, size_t to, double freq, double rate) {
  const double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = from; i < to; ++i) {
    const double s0 = pcm[2 * i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// ffprobe's start time of the file's first stream of a type ("video", "audio").
double StartTime(const std::string& file, const char* type) {
  std::istringstream lines(
      capture_command("ffprobe -v error -show_entries stream=codec_type,start_time -of csv=p=0 " + shell_quote(file)));
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma != std::string::npos && line.compare(0, comma, type) == 0) return std::stod(line.substr(comma + 1));
  }
  ADD_FAILURE() << "no " << type << " start time for " << file;
  return 0;
}

// ffmpeg's decode of the file's first audio stream at its own rate, as
// interleaved 16-bit stereo.
std::vector<int16_t> FfmpegAudio(const std::string& file) {
  const std::string raw = scratch_dir("session_ends_audio") + "/a.raw";
  EXPECT_EQ(run_command(FF "-i " + shell_quote(file) + " -map 0:a:0 -ac 2 -f s16le " + shell_quote(raw)), 0);
  const std::vector<uint8_t> bytes = read_file(raw);
  std::vector<int16_t> pcm(bytes.size() / 2);
  if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// --- Plain files against ffmpeg ----------------------------------------------------

struct PlainCase {
  const char* name;
  const char* command;
  int audio_format_code;  // DVD format code of the audio (-1: no audio)
  int audio_rate;         // rate of the source audio
  int audio_frame;        // samples of one audio frame at that rate
};

#define TONE_48K " -f lavfi -i sine=frequency=1000:sample_rate=48000 "
#define PICTURES " -f lavfi -i testsrc2=size=352x288:rate=25 "

const PlainCase kPlainCases[] = {
    // 90 pictures without a sequence end code; the size is no multiple of
    // 2048, so the last partial sector holds the end of the last picture.
    {"es_16x9.m2v",
     FF PICTURES "-frames:v 90 -c:v mpeg2video -aspect 16:9 -g 12 -bf 2 -b:v 3M" EXACT "-f mpeg2video OUT", -1, 0, 0},
    {"mpeg1_system.mpg",
     FF "-f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=44100"
        " -t 3 -c:v mpeg1video -g 12 -bf 2 -b:v 1150k -c:a mp2 -b:a 224k -ac 2" EXACT "-f mpeg OUT",
     2, 44100, 1152},
    {"ps_ac3.mpg",
     FF PICTURES TONE_48K "-t 3.04 -c:v mpeg2video -g 12 -bf 2 -b:v 3M -c:a ac3 -b:a 192k -ac 2" EXACT "-f vob OUT", 0,
     48000, 1536},
    {"ps_mp2.mpg",
     FF PICTURES TONE_48K "-t 3.04 -c:v mpeg2video -g 12 -bf 2 -b:v 3M -c:a mp2 -b:a 192k -ac 2" EXACT "-f vob OUT", 2,
     48000, 1152},
};

class PlainFileEnds : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainFileEnds, EveryPictureAndTheWholeAudioAsFfmpegDecodesThem) {
  const PlainCase& c = GetParam();
  const std::string file = Material(c.name, c.command);
  ASSERT_FALSE(file.empty());
  const std::vector<uint8_t> bytes = read_file(file);
  // The data ends inside a 4096-byte read of the demultiplexer; an
  // elementary stream also inside a sector.
  ASSERT_NE(bytes.size() % 4096, 0u) << "the file must end in a partial block";
  if (c.audio_format_code < 0) {
    ASSERT_NE(bytes.size() % 2048, 0u) << "the file must end in a partial sector";
  }

  // Pictures: at the source rate each is handed out once, in display order.
  SessionSettings video;
  video.mode = DEC_MODE_VIDEO;
  video.audio_format_code = c.audio_format_code < 0 ? 0 : c.audio_format_code;
  Pictures ours;
  SessionRun run = RunPlainFile(file, video, &ours);
  ASSERT_TRUE(run.opened);
  ASSERT_DOUBLE_EQ(run.fps, 25.0);
  std::vector<VideoPicture> reference;
  ASSERT_TRUE(ffmpeg_decode(file, "yuv420p", run.width, run.height, &reference));
  ASSERT_EQ(ours.size(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i) EXPECT_GE(picture_psnr(reference[i], ours[i]), 45) << "picture " << i;

  if (c.audio_format_code < 0) return;
  // Audio: where the sound ends, on the timeline that starts with the first
  // picture, against ffmpeg's decode placed by the streams' start times.
  SessionSettings audio;
  audio.mode = DEC_MODE_AUDIO;
  audio.audio_format_code = c.audio_format_code;
  SessionRun sound = RunPlainFile(file, audio);
  ASSERT_TRUE(sound.opened);
  const double ours_end = AudibleEnd(sound.pcm, 1000) / 44100.0;
  const std::vector<int16_t> ff = FfmpegAudio(file);
  ASSERT_FALSE(ff.empty());
  const double ff_end =
      StartTime(file, "audio") - StartTime(file, "video") + AudibleEnd(ff, 1000) / double(c.audio_rate);
  std::printf("%s: audio ends at %.4f s here, %.4f s in ffmpeg's decode\n", c.name, ours_end, ff_end);
  EXPECT_NEAR(ours_end, ff_end, double(c.audio_frame) / c.audio_rate);
}

INSTANTIATE_TEST_SUITE_P(Files, PlainFileEnds, ::testing::ValuesIn(kPlainCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// --- A title's 44.1 kHz output --------------------------------------------------

TEST(TitleEnds, TheResampledOutputCarriesAllItsInput) {
  struct Track {
    int32_t track, format_code;
    double tone;  // left channel
  } tracks[] = {{1, 0, 500}, {3, 4, 700}};
  for (const Track& t : tracks) {
    SCOPED_TRACE("track " + std::to_string(t.track));
    SessionSettings s;
    s.mode = DEC_MODE_AUDIO;
    s.fps_index = 3;
    s.audio_track = t.track;
    s.audio_format_code = t.format_code;
    SessionRun run = RunTitle(media_path("ntsc/VIDEO_TS"), s);
    ASSERT_TRUE(run.opened);
    // The resampler's counts since the open (the session ended by itself).
    const int64_t in = rs_frames_in, out = rs_frames_out;
    ASSERT_GT(in, 48000);
    EXPECT_NEAR(double(out), double(in) * 147 / 160, 1.0);
    // All of it reached the frames, and the tone runs to its end.
    ASSERT_GE(run.pcm.size() / 2, size_t(out));
    const size_t tenth = 4410;
    const double last = PowerAt(run.pcm, size_t(out) - tenth, size_t(out), t.tone, 44100);
    const double middle = PowerAt(run.pcm, size_t(out) / 2, size_t(out) / 2 + tenth, t.tone, 44100);
    EXPECT_GT(last, 0.8 * middle);
    EXPECT_LT(last, 1.25 * middle);
  }
}

TEST(TitleEnds, TheLastFramesCarryTheirSound) {
  SessionSettings s;
  s.fps_index = 3;
  s.audio_track = 3;
  s.audio_format_code = 4;
  SessionRun run = RunTitle(media_path("ntsc/VIDEO_TS"), s);
  ASSERT_TRUE(run.opened);
  ASSERT_GT(run.pcm.size(), 2u * 44100);
  // The audio covers the whole video: the last 100 ms hold the tone as the
  // middle of the title does.
  const size_t frames = run.pcm.size() / 2, tenth = 4410;
  const double last = PowerAt(run.pcm, frames - tenth, frames, 700, 44100);
  const double middle = PowerAt(run.pcm, frames / 2, frames / 2 + tenth, 700, 44100);
  EXPECT_GT(last, 0.8 * middle);
}

// --- MPEG-1 time stamps place the audio ------------------------------------------

TEST(Mpeg1Alignment, AudioStarting300msAfterTheVideoKeepsTheBeepsOnTheFlashes) {
  // Black pictures with a white one at each whole second 1..5; beeps of
  // 100 ms at those times, in audio that starts 300 ms after the video.
  const std::string file =
      Material("vcd_late_audio.mpg", FF
               "-f lavfi -i \"color=c=black:size=352x288:rate=25,"
               "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='gte(n,25)*not(mod(n,25))'\""
               " -itsoffset 0.3 -f lavfi -i \"aevalsrc=exprs='0.5*sin(2*PI*1000*t)*lt(mod(t+0.3,1),0.1)*gte(t+0.3,1)'"
               ":c=stereo:s=44100:d=5.7\""
               " -frames:v 150 -c:v mpeg1video -g 12 -bf 2 -b:v 1150k -c:a mp2 -b:a 224k" EXACT "-f vcd OUT");
  ASSERT_FALSE(file.empty());
  ASSERT_NEAR(StartTime(file, "audio") - StartTime(file, "video"), 0.3, 0.05);

  SessionSettings s;
  s.audio_format_code = 2;
  SessionRun run;
  const char* name = file.c_str();
  ASSERT_EQ(scan_files_to_title(1, &name, 0, 1, 0, 0), 1);
  s.title = 0;
  ASSERT_TRUE(OpenFiles({file}, s, 0, run));
  TakeFrames(run, s);
  dec_close();
  src_clear_titles();

  const double frame_time = 1 / 25.0;
  std::vector<double> flashes, beeps;
  for (size_t k = 0; k < run.frames.size(); ++k)
    if (run.frames[k].mean_luma > 200) flashes.push_back(k * frame_time);
  size_t quiet = 0;
  for (size_t i = 0; i + 1 < run.pcm.size(); i += 2) {
    if (std::abs(run.pcm[i]) > 2000) {
      if (quiet > 4410) beeps.push_back((i / 2) / 44100.0);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  ASSERT_EQ(flashes.size(), 5u);
  ASSERT_EQ(beeps.size(), flashes.size());
  for (size_t i = 0; i < flashes.size(); ++i) EXPECT_NEAR(beeps[i], flashes[i], frame_time) << "flash " << i;
}

// --- Streams of one and two pictures ----------------------------------------------

// The bytes of a file cut halfway between its second picture start code and
// its end (inside the second picture of a video-only stream of two).
std::string CutInsideSecondPicture(const std::string& file) {
  std::vector<uint8_t> bytes = read_file(file);
  int found = 0;
  size_t at = 0;
  for (size_t i = 0; i + 4 <= bytes.size() && found < 2; ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0) {
      ++found;
      at = i;
    }
  }
  EXPECT_EQ(found, 2) << file;
  bytes.resize(at + (bytes.size() - at) / 2);
  const std::string path = file + ".cut";
  EXPECT_TRUE(write_file(path, bytes.data(), bytes.size()));
  return path;
}

TEST(ShortStreams, OneAndTwoPictureStreamsOpenAndGiveTheirPictures) {
  struct Case {
    const char* name;
    const char* command;
    bool cut;  // cut inside the second picture
    size_t frames;
  } cases[] = {
      {"one.m2v", FF PICTURES "-frames:v 1 -c:v mpeg2video -b:v 3M" EXACT "-f mpeg2video OUT", false, 1},
      {"one_end.m2v",
       FF PICTURES "-frames:v 1 -c:v mpeg2video -b:v 3M" EXACT
                   "-f mpeg2video OUT; printf '\\000\\000\\001\\267' >> OUT",
       false, 1},
      {"two.m2v", FF PICTURES "-frames:v 2 -c:v mpeg2video -b:v 3M" EXACT "-f mpeg2video OUT", false, 2},
      {"two_cut.mpg", FF PICTURES "-frames:v 2 -c:v mpeg2video -b:v 3M" EXACT "-f vob OUT", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = Material(c.name, c.command);
    ASSERT_FALSE(file.empty());
    std::vector<VideoPicture> reference;
    ASSERT_TRUE(ffmpeg_decode(file, "yuv420p", 352, 288, &reference));
    ASSERT_EQ(reference.size(), c.frames);
    if (c.cut) file = CutInsideSecondPicture(file);

    SessionSettings s;
    s.mode = DEC_MODE_VIDEO;
    Pictures ours;
    SessionRun run = RunPlainFile(file, s, &ours);
    ASSERT_TRUE(run.opened);
    ASSERT_EQ(ours.size(), c.frames);
    // The complete pictures are ffmpeg's.
    const size_t complete = c.cut ? 1 : c.frames;
    for (size_t i = 0; i < complete; ++i) EXPECT_GE(picture_psnr(reference[i], ours[i]), 45) << i;
  }
}

}  // namespace
