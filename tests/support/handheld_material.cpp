/*
 * Produces test media with ffmpeg in a folder of the build tree. Each file is made once and moved
 * into place by rename, so test programs running side by side see either no file or a whole one.
 * Probe helpers run ffprobe and ffmpeg and pick single key=value lines from the output. SmallStick
 * mounts a small tmpfs for the life of the object. Where mounting is refused,
 * rerun_test_in_mount_namespace runs the current test again in its own user and mount namespace,
 * and tmpfs_size_between picks sizes that make a second file just not fit.
 */
#include "support/handheld_material.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "support/testsupport.h"

namespace sylvo_test {

namespace {

std::string material_dir() {
  const std::filesystem::path dir = std::filesystem::path(SYLVO_BINARY_DIR) / "handheld_media";
  // Runs on each call; creating a folder that already exists is not an error.
  std::filesystem::create_directories(dir);
  return dir.string();
}

// Runs an ffmpeg command writing to a temporary name and moves the result in
// place, so test programs running side by side never see half a file.
std::string make_once(const std::string& name, const std::string& args) {
  const std::string path = material_dir() + "/" + name;
  // An existing file is taken as finished, since only a completed ffmpeg run is renamed to this
  // name.
  if (std::filesystem::exists(path)) return path;
  const std::string ext = std::filesystem::path(name).extension().string();
  // The pid keeps the temporary names of parallel programs apart, and the original extension stays
  // last so ffmpeg picks the output format from it.
  const std::string temp = path + ".tmp" + std::to_string(::getpid()) + ext;
  const std::string cmd = "ffmpeg -nostdin -y -loglevel error " + args + " " + shell_quote(temp);
  // On failure, an empty path is returned and nothing is moved into place.
  if (run_command(cmd) != 0) return {};
  std::filesystem::rename(temp, path);
  return path;
}

}  // namespace

std::string handheld_mp4(Mp4Kind kind) {
  const std::string sources =
      "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 "
      "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ";
  // Bit-exact flags, single threads and stripped metadata keep the output identical from run to
  // run.
  const std::string common =
      "-threads 1 -c:a aac -b:a 64k -map_metadata -1 -fflags +bitexact -flags +bitexact "
      "-movflags +faststart";
  switch (kind) {
    case Mp4Kind::Mpeg4Aac: return make_once("clip_mpeg4.mp4", sources + "-c:v mpeg4 -bf 0 -g 12 -q:v 4 " + common);
    case Mp4Kind::H264Aac:
      // b-adapt=0 with bframes=2 fixes the B-picture pattern instead of letting x264 choose it.
      return make_once("clip_h264.mp4", sources +
                                            "-c:v libx264 -preset ultrafast -bf 2 -x264-params "
                                            "threads=1:lookahead-threads=1:b-adapt=0:bframes=2 " +
                                            common);
  }
  // Reached only for a value outside the enum.
  return {};
}

std::string handheld_jpeg(int width, int height) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  return make_once("pattern_" + size + ".jpg",
                   "-f lavfi -i smptebars=size=" + size +
                       ":rate=1:duration=1 -frames:v 1 "
                       "-threads 1 -fflags +bitexact -flags +bitexact -c:v mjpeg -pix_fmt yuvj420p");
}

std::string handheld_full_video_folder() {
  const std::string path = material_dir() + "/full_100MNV01";
  if (std::filesystem::exists(path)) return path;
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  std::filesystem::remove_all(temp);
  std::filesystem::create_directories(temp);
  // For example, n = 1 gives M4V00001.MP4 and n = 2 gives m4v00002.MP4.
  for (int n = 1; n <= 99999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/%s%05d.MP4", n % 2 ? "M4V" : "m4v", n);
    const int fd = ::open((temp + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    // An open failure returns an empty path and leaves the partial temporary folder in place.
    if (fd < 0) return {};
    ::close(fd);
  }
  // Another test program may have finished the same folder first.
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  // When the rename fails, this copy is discarded, and the result depends only on whether the
  // target exists afterwards.
  if (ec) std::filesystem::remove_all(temp);
  return std::filesystem::exists(path) ? path : std::string();
}

std::string probe_stream(const std::string& path, const char* stream) {
  int status = 0;
  const std::string out =
      capture_command("ffprobe -v error -select_streams " + std::string(stream) +
                          " -show_entries stream=codec_name,width,height,duration:format=duration,format_name "
                          "-of default=noprint_wrappers=1 " +
                          shell_quote(path) + " 2>/dev/null",
                      &status);
  // Only stdout is captured, since stderr goes to /dev/null; a nonzero exit yields an empty
  // string.
  return status == 0 ? out : std::string();
}

std::string probe_value(const std::string& probe, const std::string& key) {
  std::istringstream in(probe);
  std::string line;
  while (std::getline(in, line)) {
    // rfind from position 0 is a prefix test, so the first line starting with key= wins.
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

bool decodes_cleanly(const std::string& path) {
  int status = 0;
  const std::string err =
      capture_command("ffmpeg -nostdin -v error -threads 1 -i " + shell_quote(path) + " -f null - 2>&1", &status);
  // With -v error and stderr merged into the capture, any printed line is an error, so clean means
  // exit 0 and no output.
  return status == 0 && err.empty();
}

void expect_thm_160x120(const std::string& path) {
  const std::string probe = probe_stream(path);
  EXPECT_EQ(probe_value(probe, "codec_name"), "mjpeg") << path;
  EXPECT_EQ(probe_value(probe, "width"), "160") << path;
  EXPECT_EQ(probe_value(probe, "height"), "120") << path;
  EXPECT_TRUE(decodes_cleanly(path)) << path;
}

SmallStick::SmallStick(std::int64_t bytes) {
  const std::string pattern = (std::filesystem::temp_directory_path() / "sylvo_stick.XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so it needs a mutable, NUL-terminated copy of the
  // pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) {
    reason_ = std::string("no temporary folder: ") + std::strerror(errno);
    return;
  }
  path_ = name.data();
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    // path_ stays set when only the mount fails, so the destructor still removes the folder.
    reason_ = std::string("mounting a tmpfs was refused: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallStick::~SmallStick() {
  // MNT_DETACH unmounts lazily even while files inside are open; rmdir then removes the mount
  // point.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  if (!path_.empty()) ::rmdir(path_.c_str());
}

std::int64_t SmallStick::free_bytes() const {
  struct statvfs st;
  if (!mounted_ || ::statvfs(path_.c_str(), &st) != 0) return -1;
  // Blocks available to unprivileged users times the fragment size; the result is -1 when not
  // mounted or when statvfs fails.
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::int64_t tmpfs_size_between(std::int64_t fits, std::int64_t then_not) {
  const std::int64_t page = ::sysconf(_SC_PAGESIZE);
  auto pages = [page](std::int64_t bytes) { return (bytes + page - 1) / page; };
  // Both sizes round up to whole pages, and the result is one page less than their sum. With
  // 4096-byte pages, fits 5000 (2 pages) and then_not 9000 (3 pages) give 4 pages, 16384 bytes:
  // the second file ends one page short.
  return (pages(fits) + pages(then_not) - 1) * page;
}

int rerun_test_in_mount_namespace(std::string* output) {
  // The variable marks the child run, so a refused mount there does not start yet another rerun.
  if (std::getenv("SYLVO_IN_MOUNT_NAMESPACE")) return -1;
  // Checks that unshare -rm works at all before launching the test binary.
  if (run_command("unshare -rm true >/dev/null 2>&1") != 0) return -1;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  char exe[4096] = {};
  // readlink adds no terminator, hence the zeroed buffer and the size less one.
  if (!test || ::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return -1;
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  int status = -1;
  // The child runs only the current test, and its stdout and stderr come back as one string.
  const std::string out = capture_command("unshare -rm env SYLVO_IN_MOUNT_NAMESPACE=1 " + shell_quote(exe) +
                                              " --gtest_filter=" + shell_quote(filter) + " 2>&1",
                                          &status);
  if (output) *output = out;
  // Refused there too: the caller skips as it would have.
  if (status == 0 && out.find("[  SKIPPED ]") != std::string::npos) return -1;
  return status;
}

}  // namespace sylvo_test
