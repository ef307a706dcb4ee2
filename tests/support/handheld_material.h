// Small MP4 videos for the handheld tests, made with ffmpeg on first use and
// kept in the build tree; reading what ffprobe says about a file; and a
// memory stick with little room (a small tmpfs).
#pragma once
#include <cstdint>
#include <string>

namespace sylvo_test {

// Kinds of generated videos.
enum class Mp4Kind {
  Mpeg4Aac,  // MPEG-4 part 2 video, no B pictures, AAC audio, 2 s
  H264Aac,   // H.264 with B pictures (a decoder with delay), AAC audio, 2 s
};

// Path of the generated video (made once, byte-identical on every machine).
std::string handheld_mp4(Mp4Kind kind);
// A JPEG picture of width x height made by ffmpeg from a test pattern.
std::string handheld_jpeg(int width, int height);
// A video folder holding every copy name M4V00001.MP4 to M4V99999.MP4 (odd
// numbers in capitals, even ones in small letters), made once per build
// tree; tests only read it.
std::string handheld_full_video_folder();
// ffprobe's "key=value" lines for the first stream of a file (codec_name,
// width, height, duration...), empty when ffprobe rejects the file.
std::string probe_stream(const std::string& path, const char* stream = "v:0");
// Whether ffmpeg decodes every stream of the file without an error.
bool decodes_cleanly(const std::string& path);
// The value of `key` in probe_stream output; empty when missing.
std::string probe_value(const std::string& probe, const std::string& key);
// Expects a ".THM" thumbnail: a 160 x 120 JPEG that ffmpeg decodes.
void expect_thm_160x120(const std::string& path);

// A small tmpfs mounted on a fresh folder under the system's temporary
// folder, standing for a stick with little room; unmounted and removed at
// the end. Mounting needs root or a user and mount namespace of one's own.
class SmallStick {
 public:
  explicit SmallStick(std::int64_t bytes);
  ~SmallStick();
  SmallStick(const SmallStick&) = delete;
  SmallStick& operator=(const SmallStick&) = delete;

  bool mounted() const { return mounted_; }
  // The mount point.
  const std::string& path() const { return path_; }
  // Why it is not mounted.
  const std::string& reason() const { return reason_; }
  // Bytes still free for file data.
  std::int64_t free_bytes() const;

 private:
  std::string path_;
  std::string reason_;
  bool mounted_ = false;
};

// A tmpfs size in which a file of `fits` bytes has room but another file of
// `then_not` bytes beside it runs out of room on its last page.
std::int64_t tmpfs_size_between(std::int64_t fits, std::int64_t then_not);

// Runs the current test again inside a new user and mount namespace
// (`unshare -rm`), where a tmpfs may be mounted without root. Returns its
// exit status, or -1 when that cannot be done (already inside one, no
// unshare, or the test skipped there too); *output receives what it printed.
int rerun_test_in_mount_namespace(std::string* output);

}  // namespace sylvo_test

// In a test body, after making a SmallStick: where it could not be mounted,
// the test runs again in a mount namespace and this run takes its outcome
// (skipped, with the stick's reason, where that cannot be done either).
#define SYLVO_RERUN_UNLESS_MOUNTED(stick)                                              \
  if (!(stick).mounted()) {                                                            \
    std::string rerun_output;                                                          \
    const int rerun_status = sylvo_test::rerun_test_in_mount_namespace(&rerun_output); \
    if (rerun_status < 0) GTEST_SKIP() << (stick).reason();                            \
    EXPECT_EQ(rerun_status, 0) << rerun_output;                                        \
    return;                                                                            \
  }
