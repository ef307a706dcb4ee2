// Video decoder speed: a 720x480, 8 Mbit/s interlaced MPEG-2 stream (made
// here with ffmpeg, cached in the build tree) decoded through the
// elementary-stream path with the default transform (mode 1) on one thread,
// pictures through the picture store; ffmpeg's own single-threaded decode of
// the same file is timed in the same run. Prints both rates and their ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/decoder/demux.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/session.h"
#include "engine/decoder/store.h"
#include "engine/start_codes.h"
#include "support/testsupport.h"
#include "support/video_streams.h"

namespace {

using Clock = std::chrono::steady_clock;

const sylvo_test::VideoStreamRecipe kBenchStream = {
    "bench_720x480i_8M.m2v",
    SYLVO_FFMPEG " -f lavfi -i testsrc2=s=720x480:r=30000/1001 -frames:v 300 "
    "-vf setfield=tff -c:v mpeg2video -flags +ildct+ilme -b:v 8M -minrate 8M -maxrate 8M "
    "-bufsize 1835k -g 15 -bf 2" SYLVO_FFMPEG_VIDEO_OUT " -f mpeg2video OUT",
    "yuv420p"};

// Decodes the whole stream once; the pictures decoded.
int decode_once(const std::vector<uint8_t>& stream) {
  sylvo_test::reset_video_decoder(1);
  ps_set_memory_input(stream.data(), stream.size());
  ps_init_reader();
  bool opened = false;
  while (dec_status < DEC_STATUS_STOP) {
    m2v_next_start_code();
    if (m2v_get_bits32() == SEQUENCE_HEADER_CODE) {
      opened = m2v_sequence_header() && dec_alloc_buffers();
      break;
    }
  }
  if (!opened) return 0;
  dec_source_fps = m2v_state.frame_rate;
  int pictures = 0;
  while (m2v_next_picture_header()) {
    m2v_decode_picture();
    for (int32_t i = 0; i < store_queue_count; ++i) {
      std::free(store_queue[i].Y);
      std::free(store_queue[i].Cb);
      std::free(store_queue[i].Cr);
      store_queue[i] = _FRAME_INFO{};
    }
    store_queue_count = 0;
    ++pictures;
    if (dec_status >= DEC_STATUS_STOP) break;
  }
  m2v_free_buffers();
  return pictures;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  std::string error;
  std::string path = sylvo_test::video_stream(kBenchStream, &error);
  if (path.empty()) {
    std::fprintf(stderr, "bench_m2v: cannot make the stream: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> stream = sylvo_test::read_file(path);

  const int runs = 5;
  double ours = 1e9;
  int pictures = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    pictures = decode_once(stream);
    ours = std::min(ours, seconds_since(start));
  }
  if (pictures == 0) {
    std::fprintf(stderr, "bench_m2v: nothing decoded\n");
    return 1;
  }

  double theirs = 1e9;
  std::string command = "ffmpeg -v error -threads 1 -i " + sylvo_test::shell_quote(path) + " -f null -";
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (sylvo_test::run_command(command) != 0) {
      std::fprintf(stderr, "bench_m2v: ffmpeg failed\n");
      return 1;
    }
    theirs = std::min(theirs, seconds_since(start));
  }

  // ffmpeg's start-up (libraries, probing) is a large part of one run: the
  // same file decoded five times in one run (-stream_loop 4), less the
  // single run, times ffmpeg's decoding alone.
  double five = 1e9;
  std::string looped = "ffmpeg -v quiet -threads 1 -stream_loop 4 -i " +
                       sylvo_test::shell_quote(path) + " -f null -";
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (sylvo_test::run_command(looped) != 0) return 1;
    five = std::min(five, seconds_since(start));
  }
  double decode_only = five - theirs;

  double our_fps = pictures / ours, their_fps = pictures / theirs;
  std::printf("bench_m2v: %d pictures of 720x480 interlaced MPEG-2 at 8 Mbit/s, IDCT mode 1, one thread\n",
              pictures);
  std::printf("  ours:   %8.1f pictures/s (%.3f s)\n", our_fps, ours);
  std::printf("  ffmpeg: %8.1f pictures/s (%.3f s, process start included)\n", their_fps, theirs);
  std::printf("  ratio ours / ffmpeg: %.2f\n", our_fps / their_fps);
  if (decode_only > 0) {
    double their_decode_fps = 4 * pictures / decode_only;
    std::printf("  ffmpeg decoding alone (five passes %.3f s less one): %8.1f pictures/s\n", five,
                their_decode_fps);
    std::printf("  ratio ours / ffmpeg without start-up: %.2f\n", our_fps / their_decode_fps);
  }
  return 0;
}
