// The files beside an output: a first pass never writes over a file, link or
// hard link of the user's and its second pass still finds the statistics; a
// target that is not a regular file (pipe, device, socket) is refused with
// the node left as it was; a failure once the finished file is in place is
// told as what it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "common/safe_write.h"
#include "encoder/options.h"
#include "encoder/output_setup.h"
#include "support/clip_session_harness.h"

using namespace sylvo_test;
namespace fs = std::filesystem;

namespace {

// What a name holds, as the user would check it: the kind of node, and for
// a link where it points and for a file its bytes.
struct NodeState {
  bool exists = false;
  mode_t type = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string link;
  std::vector<uint8_t> bytes;
  bool operator==(const NodeState&) const = default;
};

NodeState StateOf(const std::string& path) {
  NodeState s;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.type = st.st_mode & S_IFMT;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  if (S_ISLNK(st.st_mode)) s.link = fs::read_symlink(path).string();
  if (S_ISREG(st.st_mode)) s.bytes = read_file(path);
  return s;
}

// The statistics file the video stream of a conversion to `out` uses.
std::string LogNameOf(const std::string& out) {
  auto opt = std::make_unique<_ENC_OPTIONS>();
  opt_set_defaults(opt.get());
  std::snprintf(opt->output_file, sizeof opt->output_file, "%s", out.c_str());
  return enc_pass_log_name(opt.get(), 0);
}

// One pass of the two-pass conversion of the test clip to `out`.
_CONVERT_OUTCOME RunPass(const std::string& out, int32_t pass, std::string* log_name = nullptr,
                         std::vector<std::string>* boxes = nullptr) {
  ClipSessionHarness w;
  if (!w.Load(media_path("pal/VIDEO_TS"), 0, 2)) return {};
  w.UseProfile("MPEG-1 Video Format", out);
  w->Options->frame_width = 352;
  w->Options->frame_height = 288;
  w->Options->video_bitrate = 600000;
  w->Options->pass = pass;
  w.AddClip(0, 2);
  if (log_name) *log_name = enc_pass_log_name(w->Options, 0);
  const _CONVERT_OUTCOME o = w.Convert_();
  if (boxes) *boxes = w.boxes;
  return o;
}

TEST(ConvertBeside, AFirstPassLeavesTheUsersFilesAndLinksAsTheyWereAndTheSecondFindsItsStatistics) {
  // The name the statistics went under before (ffmpeg2pass-0.log) and the
  // program's own hidden one, each taken by something of the user's: a
  // file, a link to a file elsewhere, a hard link of a file elsewhere.
  enum Kind { Plain, Link, HardLink };
  const struct {
    const char* name;
    Kind at_old_name, at_log_name;
    bool log_name_taken;
  } cases[] = {
      {"plain_and_link", Plain, Link, true},
      {"link_and_hard_link", Link, HardLink, true},
      {"hard_link", HardLink, Plain, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = scratch_dir(std::string("beside_pass_log_") + c.name);
    const std::string mine = scratch_dir(std::string("beside_pass_log_users_") + c.name);
    const std::string out = folder + "/two_pass.mpg";
    const std::string log = LogNameOf(out);
    ASSERT_EQ(sylvo_files::FolderOf(log), folder);
    int serial = 0;
    auto take = [&](const std::string& name, Kind kind) {
      const std::string text = "the user's own " + std::to_string(++serial) + "\n";
      const std::string own = mine + "/file" + std::to_string(serial);
      switch (kind) {
        case Plain: ASSERT_TRUE(write_file(name, text.data(), text.size())); break;
        case Link:
          ASSERT_TRUE(write_file(own, text.data(), text.size()));
          fs::create_symlink(own, name);
          break;
        case HardLink:
          ASSERT_TRUE(write_file(own, text.data(), text.size()));
          ASSERT_EQ(link(own.c_str(), name.c_str()), 0);
          break;
      }
    };
    take(folder + "/ffmpeg2pass-0.log", c.at_old_name);
    if (c.log_name_taken) take(log, c.at_log_name);
    // Everything of the user's, by every name it has.
    std::map<std::string, NodeState> before;
    for (const std::string& name : folder_names(mine)) before[mine + "/" + name] = StateOf(mine + "/" + name);
    before[folder + "/ffmpeg2pass-0.log"] = StateOf(folder + "/ffmpeg2pass-0.log");

    std::vector<std::string> boxes;
    const _CONVERT_OUTCOME first = RunPass(out, 1, nullptr, &boxes);
    ASSERT_EQ(first.Result, CONVERT_DONE) << first.Text;
    EXPECT_TRUE(boxes.empty()) << boxes[0];
    for (const auto& [name, state] : before) EXPECT_EQ(StateOf(name), state) << name;
    // The statistics are a file of their own under the program's name.
    const NodeState stats = StateOf(log);
    ASSERT_TRUE(stats.exists);
    EXPECT_EQ(stats.type, S_IFREG);
    const std::string text(stats.bytes.begin(), stats.bytes.end());
    EXPECT_EQ(text.rfind("in:0 ", 0), 0u) << text.substr(0, 80);
    EXPECT_EQ(DecodeErrors(out), "");

    const _CONVERT_OUTCOME second = RunPass(out, 2);
    ASSERT_EQ(second.Result, CONVERT_DONE) << second.Text;
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_EQ(CountVideoFrames(out), 50);
    for (const auto& [name, state] : before) EXPECT_EQ(StateOf(name), state) << name;
    // Done with, the statistics go; the folder holds the output and the
    // user's file.
    EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"ffmpeg2pass-0.log", "two_pass.mpg"}));
  }
}

TEST(ConvertBeside, ASecondPassFollowsNoLinkToStatistics) {
  const std::string folder = scratch_dir("beside_pass_log_link");
  const std::string out = folder + "/p.mpg";
  std::string log;
  ASSERT_EQ(RunPass(out, 1, &log).Result, CONVERT_DONE);
  // The statistics moved away and a link left in their place.
  const std::string moved = folder + "/moved.log";
  ASSERT_EQ(rename(log.c_str(), moved.c_str()), 0);
  fs::create_symlink(moved, log);
  std::vector<std::string> boxes;
  EXPECT_EQ(RunPass(out, 2, nullptr, &boxes).Result, CONVERT_FAILED);
  EXPECT_EQ(boxes, (std::vector<std::string>{out + " already exists. Replace it?", "Can't create log filename."}));
  EXPECT_TRUE(fs::is_symlink(log));
  EXPECT_GT(fs::file_size(moved), 0u);
}

TEST(ConvertBeside, ATargetThatIsNoRegularFileIsRefusedAndLeftAsItWas) {
  const std::string folder = scratch_dir("beside_special_targets");
  ASSERT_EQ(mkfifo((folder + "/pipe.mpg").c_str(), 0644), 0);
  const bool device = mknod((folder + "/null.mpg").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = folder + "/socket.mpg";
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink(folder + "/pipe.mpg", folder + "/to_pipe.mpg");
  struct {
    std::string target;
    std::string says;
  } cases[] = {
      {folder + "/pipe.mpg", "is a named pipe, not a regular file."},
      {folder + "/to_pipe.mpg", "is a named pipe, not a regular file."},
      {folder + "/socket.mpg", "is a socket, not a regular file."},
      {folder + "/null.mpg", "is a device, not a regular file."},
  };
  std::map<std::string, NodeState> before;
  for (const std::string& name : folder_names(folder)) before[name] = StateOf(folder + "/" + name);
  for (const auto& c : cases) {
    if (!device && c.target == folder + "/null.mpg") continue;  // no right to make a device node
    SCOPED_TRACE(c.target);
    for (const int answer : {IDYES, IDNO}) {
      ClipSessionHarness w;
      w.view().question_answer = answer;
      ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
      w.UseProfile("VideoCD Format", c.target);
      w.AddClip(0, 2);
      const _CONVERT_OUTCOME o = w.Convert_();
      EXPECT_EQ(o.Result, CONVERT_FAILED);
      EXPECT_EQ(w.boxes, std::vector<std::string>{"The output file '" + c.target + "' " + c.says});
      EXPECT_TRUE(w.DriverMessages().empty()) << "nothing was decoded";
    }
  }
  close(sock);
  std::map<std::string, NodeState> after;
  for (const std::string& name : folder_names(folder)) after[name] = StateOf(folder + "/" + name);
  EXPECT_EQ(after, before);
}

TEST(ConvertBeside, AFailureOnceTheFileIsInPlaceIsToldAsAWarning) {
  const std::string folder = scratch_dir("beside_late_failure");
  const std::string target = folder + "/out.mpg";
  ASSERT_TRUE(write_file(target, "old", 3));
  struct Reset {
    ~Reset() { sylvo_files::FailAfterRenameForTests(0); }
  } reset;
  sylvo_files::FailAfterRenameForTests(EIO);
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  w.UseProfile("VideoCD Format", target);
  w.AddClip(0, 1);
  const _CONVERT_OUTCOME o = w.Convert_();
  sylvo_files::FailAfterRenameForTests(0);
  EXPECT_EQ(o.Result, CONVERT_DONE);
  EXPECT_EQ(o.Text,
            "Convert complete; " + target + " was written, but its folder could not be synced: " + std::strerror(EIO));
  EXPECT_EQ(w.boxes, std::vector<std::string>{target + " already exists. Replace it?"});
  // The new file is whole in its place.
  EXPECT_EQ(Probe(target, "v:0", "stream=codec_name"), "mpeg1video");
  EXPECT_EQ(DecodeErrors(target), "");
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"out.mpg"});
}

}  // namespace
