// Where a conversion's output lands and what it says about it: the system's
// reason when the disk is full, read-only or closed to the program (and the
// frames written before a failure, with no file left behind); targets
// refused before anything is decoded (a folder, a file of the source's title
// set); temporary files of killed conversions removed while those of live
// ones stay; and names at the option record's limit of 1023 bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "encoder/output_setup.h"
#include "support/clip_session_harness.h"

using namespace sylvo_test;
namespace fs = std::filesystem;

namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : "|") + n;
  return text;
}

int LastProgress(const ClipSessionHarness& w) {
  int last = -1;
  for (const ClipMessage& m : w.messages)
    if (m.message == WM_CLIP_PROGRESS) last = static_cast<int>(m.wparam);
  return last;
}

// What a conversion in a child process reports back.
struct ChildReport {
  int32_t ran = 0;  // 0: the child could not set its case up (skip says why)
  int32_t result = -1, frames_done = 0, total_frames = 0, last_progress = -1;
  int64_t target_size = -1;  // the target after the run; -1 when there is none
  char box[512] = "";        // the last message box
  char names[1024] = "";     // the output folder's names after the run
  char skip[256] = "";
};

// Converts 2 s of the PAL title to a Video CD file folder/name in a child
// process, after prepare (in the child; it returns "" or why the case cannot
// be set up here). The child's limits, mounts and rights end with it.
ChildReport ConvertInChild(const std::string& folder, const std::string& name,
                           const std::function<std::string()>& prepare) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    ChildReport r;
    const std::string skip = prepare ? prepare() : "";
    if (!skip.empty()) {
      std::snprintf(r.skip, sizeof r.skip, "%s", skip.c_str());
    } else {
      ClipSessionHarness w;
      if (w.Load(media_path("pal/VIDEO_TS"), 0, 2)) {
        w.UseProfile("VideoCD Format", folder + "/" + name);
        w.AddClip(0, 2);
        const _CONVERT_OUTCOME o = w.Convert_();
        r.ran = 1;
        r.result = o.Result;
        r.frames_done = o.FramesDone;
        r.total_frames = o.TotalFrames;
        r.last_progress = LastProgress(w);
        if (!w.boxes.empty()) std::snprintf(r.box, sizeof r.box, "%s", w.boxes.back().c_str());
        struct stat st {};
        if (stat((folder + "/" + name).c_str(), &st) == 0) r.target_size = st.st_size;
        std::snprintf(r.names, sizeof r.names, "%s", Joined(folder_names(folder)).c_str());
      } else {
        std::snprintf(r.skip, sizeof r.skip, "the title did not load");
      }
    }
    const ssize_t written = write(pipe_fds[1], &r, sizeof r);
    _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(pipe_fds[1]);
  ChildReport r;
  size_t got = 0;
  while (got < sizeof r) {
    const ssize_t n = read(pipe_fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != sizeof r) {
    ChildReport failed;
    std::snprintf(failed.skip, sizeof failed.skip, "the child ended without a report (status %d)", status);
    return failed;
  }
  return r;
}

// A file size limit (ulimit -f): writes beyond it fail with "File too large".
std::function<std::string()> FileSizeLimit(int64_t bytes) {
  return [bytes] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? std::string() : std::string("setrlimit: ") + std::strerror(errno);
  };
}

bool WriteText(const char* path, const std::string& text) {
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// A small tmpfs over the folder, in a mount namespace of the child's own (a
// user namespace first when the child may not make one).
std::function<std::string()> Tmpfs(const std::string& folder, const std::string& options, unsigned long flags) {
  return [folder, options, flags] {
    if (unshare(CLONE_NEWNS) != 0) {
      const uid_t uid = geteuid();
      const gid_t gid = getegid();
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("no mount namespace for a tmpfs: ") + std::strerror(errno);
      WriteText("/proc/self/setgroups", "deny");
      if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
          !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
        return std::string("no user namespace mapping for a tmpfs");
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mount namespace not private: ") + std::strerror(errno);
    if (mount("sylvo-test", folder.c_str(), "tmpfs", flags, options.c_str()) != 0)
      return std::string("tmpfs refused: ") + std::strerror(errno);
    return std::string();
  };
}

// A folder the program may not write into, also when it runs as root (its
// right to ignore file permissions is dropped).
std::function<std::string()> NoWriteRight(const std::string& folder) {
  return [folder] {
    if (chmod(folder.c_str(), 0555) != 0) return std::string("chmod: ") + std::strerror(errno);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return std::string();  // no capabilities to drop
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      data[cap / 32].effective &= ~(1u << (cap % 32));
      data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    if (syscall(SYS_capset, &header, data) != 0) return std::string("capset: ") + std::strerror(errno);
    return std::string();
  };
}

struct WriteFailure {
  const char* what;
  std::function<std::function<std::string()>(const std::string& folder, int64_t full_size)> prepare;
  const char* reason;  // the system's text in the box
  enum { AtOpen, MidConversion, AtTrailer } when;
};

void CheckWriteFailure(const WriteFailure& c, const ChildReport& r, const std::string& folder) {
  SCOPED_TRACE(c.what);
  ASSERT_EQ(r.ran, 1) << r.skip;
  EXPECT_EQ(r.result, CONVERT_FAILED);
  EXPECT_NE(std::string(r.box).find(c.reason), std::string::npos) << r.box;
  // Once frames were converted, the outcome counts those written before the
  // failure (as the progress did) and the total.
  if (c.when != WriteFailure::AtOpen) {
    EXPECT_EQ(r.total_frames, 50);
  }
  switch (c.when) {
    case WriteFailure::AtOpen:
      EXPECT_EQ(r.frames_done, 0);
      EXPECT_EQ(r.last_progress, -1);
      EXPECT_NE(std::string(r.box).find("Could not open '" + folder + "/out.mpg'"), std::string::npos) << r.box;
      break;
    case WriteFailure::MidConversion:
      EXPECT_GT(r.frames_done, 0);
      EXPECT_LT(r.frames_done, r.total_frames);
      EXPECT_EQ(r.frames_done, r.last_progress);
      break;
    case WriteFailure::AtTrailer:
      EXPECT_EQ(r.frames_done, r.total_frames);
      EXPECT_EQ(r.last_progress, r.total_frames);
      break;
  }
  // Nothing under the target's name, no temporary file.
  EXPECT_EQ(r.target_size, -1);
  EXPECT_STREQ(r.names, "");
}

TEST(ConvertOutputs, AWriteFailureShowsTheSystemsReasonAndCountsTheFramesWritten) {
  // The complete file's size, from the same conversion without a limit.
  const std::string reference = scratch_dir("outputs_reference");
  const ChildReport full = ConvertInChild(reference, "out.mpg", nullptr);
  ASSERT_EQ(full.ran, 1) << full.skip;
  ASSERT_EQ(full.result, CONVERT_DONE) << full.box;
  ASSERT_EQ(full.frames_done, 50);
  ASSERT_GT(full.target_size, 100000);
  EXPECT_EQ(DecodeErrors(reference + "/out.mpg"), "");

  const WriteFailure cases[] = {
      {"file size limit in the middle", [](const std::string&, int64_t size) { return FileSizeLimit(size / 2); },
       "File too large", WriteFailure::MidConversion},
      // Every frame is written; only the end of the file (muxer's last packs,
      // end code) no longer fits, in a write the system cuts short.
      {"file size limit at the trailer", [](const std::string&, int64_t size) { return FileSizeLimit(size - 1); },
       "File too large", WriteFailure::AtTrailer},
      {"folder without the right to write", [](const std::string& folder, int64_t) { return NoWriteRight(folder); },
       "Permission denied", WriteFailure::AtOpen},
  };
  for (const WriteFailure& c : cases) {
    const std::string folder = scratch_dir("outputs_write_failure");
    const ChildReport r = ConvertInChild(folder, "out.mpg", c.prepare(folder, full.target_size));
    CheckWriteFailure(c, r, folder);
    chmod(folder.c_str(), 0755);
  }
}

TEST(ConvertOutputs, AFullOrReadOnlyDiskShowsTheSystemsReason) {
  const WriteFailure cases[] = {
      {"full disk", [](const std::string& folder, int64_t) { return Tmpfs(folder, "size=96k", 0); },
       "No space left on device", WriteFailure::MidConversion},
      {"read-only file system", [](const std::string& folder, int64_t) { return Tmpfs(folder, "size=1m", MS_RDONLY); },
       "Read-only file system", WriteFailure::AtOpen},
  };
  for (const WriteFailure& c : cases) {
    const std::string folder = scratch_dir("outputs_disk_failure");
    const ChildReport r = ConvertInChild(folder, "out.mpg", c.prepare(folder, 0));
    if (r.ran == 0 && std::string(r.skip).find("tmpfs") != std::string::npos) GTEST_SKIP() << r.skip;
    CheckWriteFailure(c, r, folder);
  }
}

TEST(ConvertOutputs, AFixedSetUpMessageKeepsItsTextAndTheReasonGoesToTheCodecLog) {
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  const std::string folder = scratch_dir("outputs_log_reason");
  w.UseProfile("MPEG-1 Video Format", folder + "/p.mpg");
  w->Options->pass = 2;  // and no statistics from a first pass
  w->CodecLogCallback = CodecLogCapture::Callback;
  w.AddClip(0, 1);
  EXPECT_EQ(w.Convert_().Result, CONVERT_FAILED);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0], "Can't create log filename.");
  const std::string log = CodecLogCapture::Take();
  EXPECT_NE(
      log.find("Can't create log filename. (" + enc_pass_log_name(w->Options, 0) + ": No such file or directory)\n"),
      std::string::npos)
      << log;
}

TEST(ConvertOutputs, ATargetThatIsAFolderIsRefusedBeforeAnythingIsDecoded) {
  const std::string folder = scratch_dir("outputs_folder_target");
  fs::create_directories(folder + "/movie.mpg");
  fs::create_symlink(folder + "/movie.mpg", folder + "/link.mpg");
  const struct {
    std::string target;
    const char* says;
  } cases[] = {{folder + "/movie.mpg", "is a folder"},
               {folder + "/link.mpg", "is a folder"},
               {folder + "/new/", "names a folder, not a file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
    w.UseProfile("VideoCD Format", c.target);
    w.AddClip(0, 2);
    const _CONVERT_OUTCOME o = w.Convert_();
    EXPECT_EQ(o.Result, CONVERT_FAILED);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_NE(w.boxes[0].find(c.says), std::string::npos) << w.boxes[0];
    // Refused before the output was set up: no frame decoded, no message.
    EXPECT_TRUE(w.DriverMessages().empty()) << "nothing was decoded";
    EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"link.mpg", "movie.mpg"}));
    EXPECT_TRUE(folder_names(folder + "/movie.mpg").empty());
  }
}

TEST(ConvertOutputs, AMissingOutputFolderIsNamedAsSuch) {
  const std::string folder = scratch_dir("outputs_missing_folder");
  { std::ofstream(folder + "/plain") << "x"; }
  const struct {
    std::string target;
    std::string box;
  } cases[] = {
      {folder + "/gone/plain.mpg",
       "Could not open '" + folder + "/gone/plain.mpg': the output folder '" + folder + "/gone' does not exist"},
      {folder + "/gone/deeper/plain.mpg", "Could not open '" + folder + "/gone/deeper/plain.mpg': the output folder '" +
                                              folder + "/gone/deeper' does not exist"},
      // A file where the folder should be.
      {folder + "/plain/plain.mpg",
       "Could not open '" + folder + "/plain/plain.mpg': the output folder '" + folder + "/plain' is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
    w.UseProfile("VideoCD Format", c.target);
    w.AddClip(0, 1);
    const _CONVERT_OUTCOME o = w.Convert_();
    EXPECT_EQ(o.Result, CONVERT_FAILED);
    EXPECT_EQ(o.FramesDone, 0);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0], c.box);
    // Nothing made on the way: no folder, no file.
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"plain"});
  }
}

TEST(ConvertOutputs, NoNameReplacesAFileOfTheSourcesTitleSet) {
  // A copy of the title set, so that a fault here cannot spoil the material.
  const std::string root = scratch_dir("outputs_title_set");
  const std::string set = root + "/VIDEO_TS";
  fs::copy(media_path("pal/VIDEO_TS"), set);
  fs::create_directories(root + "/elsewhere");
  ASSERT_EQ(link((set + "/VTS_01_0.BUP").c_str(), (root + "/elsewhere/hard.mpg").c_str()), 0);
  fs::create_symlink(set + "/VIDEO_TS.IFO", root + "/elsewhere/soft.mpg");
  fs::create_directory_symlink(set, root + "/alias");
  std::map<std::string, std::vector<uint8_t>> before;
  for (const std::string& name : folder_names(set)) before[name] = read_file(set + "/" + name);
  const std::string targets[] = {
      set + "/VTS_01_0.BUP",        set + "/vts_01_0.bup",        set + "/Video_TS.bup",
      set + "/VIDEO_TS.VOB",        set + "/VTS_01_2.VOB",        root + "/alias/VTS_01_0.BUP",
      root + "/elsewhere/hard.mpg", root + "/elsewhere/soft.mpg", set + "/../VIDEO_TS/VTS_01_0.BUP",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(set, 0, 2));
    w.UseProfile("VideoCD Format", target);
    w.AddClip(0, 1);
    EXPECT_EQ(w.Convert_().Result, CONVERT_FAILED);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_NE(w.boxes[0].find("is a file of the source's title set"), std::string::npos) << w.boxes[0];
    EXPECT_TRUE(w.DriverMessages().empty());
  }
  // Every file as it was, and nothing added.
  EXPECT_EQ(folder_names(set).size(), before.size());
  for (const auto& [name, bytes] : before) EXPECT_EQ(read_file(set + "/" + name), bytes) << name;
  // A name beside the title set that is none of its files converts.
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(set, 0, 2));
  w.UseProfile("VideoCD Format", set + "/VTS_01_0.mpg");
  w.AddClip(0, 1);
  EXPECT_EQ(w.Convert_().Result, CONVERT_DONE) << (w.boxes.empty() ? "" : w.boxes[0]);
  EXPECT_EQ(DecodeErrors(set + "/VTS_01_0.mpg"), "");
}

std::vector<std::string> PartFiles(const std::string& folder) {
  std::vector<std::string> parts;
  for (const std::string& name : folder_names(folder))
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) parts.push_back(name);
  return parts;
}

// Holds an flock on a file in a child process until release is written to.
struct LockHolder {
  pid_t pid = -1;
  int release = -1;
  explicit LockHolder(const std::string& path) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid = fork();
    if (pid == 0) {
      const int fd = open(path.c_str(), O_CREAT | O_RDWR, 0644);
      char c = flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(1);
      const ssize_t n = read(go[0], &c, 1);
      _exit(n == 1 ? 0 : 1);
    }
    char c = 0;
    if (read(ready[0], &c, 1) != 1 || c != 'y') pid = -1;
    release = go[1];
  }
  ~LockHolder() {
    if (release >= 0 && write(release, "x", 1) != 1) kill(pid, SIGKILL);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

TEST(ConvertOutputs, TemporaryFilesOfKilledConversionsAreRemovedThoseOfLiveOnesStay) {
  const std::string folder = scratch_dir("outputs_stale_parts");
  const std::string target = folder + "/t.mpg";
  const pid_t pid = fork();
  if (pid == 0) {
    // A conversion killed after some frames (SIGKILL: no clean-up of any kind).
    ClipSessionHarness w;
    w.view().on_progress = [](int32_t done) {
      if (done >= 20) raise(SIGKILL);
    };
    if (w.Load(media_path("pal/VIDEO_TS"), 0, 2)) {
      w.UseProfile("VideoCD Format", target);
      w.AddClip(0, 3);
      w.Convert_();
    }
    _exit(3);  // not reached when killed
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::vector<std::string> left = PartFiles(folder);
  ASSERT_EQ(left.size(), 1u) << Joined(folder_names(folder));
  EXPECT_EQ(left[0].rfind(".t.mpg.sylvo-", 0), 0u);
  EXPECT_GT(fs::file_size(folder + "/" + left[0]), 0u);
  EXPECT_FALSE(fs::exists(target));

  // One more as another conversion holds it, and names that only look
  // alike: the user's own hidden files among them.
  const std::string held = folder + "/.t.mpg.sylvo-HELD00.part";
  LockHolder holder(held);
  ASSERT_GT(holder.pid, 0);
  const char* const others[] = {".t.mpg.part",        ".t.mpg.TOOLONG.part", ".u.mpg.sylvo-ABCDEF.part",
                                "t.mpg.ABCDEF.part",  ".t.mpg.backup.part",  ".t.mpg.draft1.part",
                                ".t.mpg.old-v2.part", ".t.mpg.ABCDEF.part",  ".t.mpg.sylvo-AB.CD.part"};
  for (const char* other : others) ASSERT_TRUE(write_file(folder + "/" + other, "x", 1));

  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  w.UseProfile("VideoCD Format", target);
  w.AddClip(0, 1);
  ASSERT_EQ(w.Convert_().Result, CONVERT_DONE) << (w.boxes.empty() ? "" : w.boxes[0]);
  EXPECT_EQ(Probe(target, "v:0", "stream=codec_name"), "mpeg1video");
  EXPECT_EQ(DecodeErrors(target), "");
  // The killed conversion's file is gone; the held one and the look-alikes stay.
  std::vector<std::string> stay(std::begin(others), std::end(others));
  stay.push_back(".t.mpg.sylvo-HELD00.part");
  stay.push_back("t.mpg");
  std::sort(stay.begin(), stay.end());
  EXPECT_EQ(folder_names(folder), stay);
  for (const char* other : others) EXPECT_EQ(read_file(folder + "/" + other), std::vector<uint8_t>{'x'}) << other;
}

TEST(ConvertOutputs, TheTemporaryFileIsLockedWhileTheConversionRuns) {
  // A second conversion's clean-up, run while the first one writes, leaves
  // the first one's file alone.
  const std::string folder = scratch_dir("outputs_live_part");
  const std::string target = folder + "/live.mpg";
  int32_t removed = -1;
  std::vector<std::string> parts_seen;
  ClipSessionHarness w;
  w.view().on_progress = [&](int32_t done) {
    if (done == 10) {
      removed = enc_remove_stale_temporaries(target);
      parts_seen = PartFiles(folder);
    }
  };
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  w.UseProfile("VideoCD Format", target);
  w.AddClip(0, 2);
  ASSERT_EQ(w.Convert_().Result, CONVERT_DONE);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(parts_seen.size(), 1u);
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"live.mpg"});
  EXPECT_EQ(DecodeErrors(target), "");
}

// A folder path of exactly `bytes` bytes below base, made on disk.
std::string DeepFolder(const std::string& base, size_t bytes) {
  std::string folder = base;
  while (bytes - folder.size() > 201) folder.append(1, '/').append(150, 'd');
  folder.append(1, '/');
  folder.append(bytes - folder.size(), 'd');
  fs::create_directories(folder);
  return folder;
}

TEST(ConvertOutputs, ANameOfExactly1023BytesIsWrittenWholeAndItsPassLogIsNeverCut) {
  const std::string base = scratch_dir("outputs_long_name");
  const std::string folder = DeepFolder(base, 1017);
  const std::string target = folder + "/a.mpg";
  ASSERT_EQ(target.size(), 1023u);
  const std::vector<std::string> here = folder_names(fs::current_path().string());
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  w.UseProfile("VideoCD Format", target);
  ASSERT_EQ(std::string(w->Options->output_file), target);
  w.AddClip(0, 1);
  ASSERT_EQ(w.Convert_().Result, CONVERT_DONE) << (w.boxes.empty() ? "" : w.boxes[0]);
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"a.mpg"});
  EXPECT_EQ(DecodeErrors(target), "");

  // A first pass would need a statistics file of 1044 bytes beside it: that
  // name is refused, not cut into another one.
  ClipSessionHarness pass;
  ASSERT_TRUE(pass.Load(media_path("pal/VIDEO_TS"), 0, 2));
  pass.UseProfile("MPEG-1 Video Format", folder + "/b.mpg");
  pass->Options->pass = 1;
  pass->CodecLogCallback = CodecLogCapture::Callback;
  pass.AddClip(0, 1);
  EXPECT_EQ(pass.Convert_().Result, CONVERT_FAILED);
  ASSERT_EQ(pass.boxes.size(), 1u);
  EXPECT_EQ(pass.boxes[0], "Can't create log filename.");
  const std::string log = CodecLogCapture::Take();
  EXPECT_NE(log.find("the name is longer than 1023 bytes"), std::string::npos) << log;
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"a.mpg"});
  // Nothing landed in the folder the tests run in.
  EXPECT_EQ(folder_names(fs::current_path().string()), here);
}

}  // namespace
