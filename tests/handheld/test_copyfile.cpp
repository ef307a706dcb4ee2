// Chunked copying: data arrives whole, progress runs to the end, and a
// cancelled, refused or failed copy leaves the target as it was with no
// temporary file behind, whichever step of writing fails; temporary files of
// killed copies are removed by the next copy, those of live ones stay.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include "handheld/copyfile.h"
#include "support/testsupport.h"

using namespace sylvo_handheld;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Fills a buffer with reproducible bytes, each byte being bits 16 to 23 of a 32-bit linear
// congruential state started from the same seed. Equal sizes give equal content, so a lost,
// doubled or misplaced chunk shows in the comparison. A shorter pattern is a prefix of a longer
// one, so pattern(77) and pattern(5000) differ in length only.
std::vector<std::uint8_t> pattern(size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// Hidden entries are listed too, so a leftover temporary file (its name begins with a point) makes
// the name lists in the checks differ; sorting by name keeps the expected lists fixed.
QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

TEST(HandheldCopy, CopiesInChunksWithProgressToTheEnd) {
  const std::string dir = sylvo_test::scratch_dir("handheld_copy_ok");
  const auto data = pattern(10000);
  ASSERT_TRUE(sylvo_test::write_file(dir + "/src.mp4", data.data(), data.size()));
  std::atomic<bool> cancel{false};
  std::vector<std::int64_t> seen;
  CopyOptions options;
  // With 4096-byte chunks the 10000 bytes go as two whole chunks and a 1808-byte tail, so progress
  // comes at 0 before any data, then at 4096, 8192 and finally 10000.
  options.chunk_size = 4096;
  const CopyResult result = CopyFileChunked(
      q(dir + "/src.mp4"), q(dir + "/dst.mp4"), cancel,
      [&](std::int64_t done, std::int64_t total) {
        EXPECT_EQ(total, 10000);
        seen.push_back(done);
      },
      options);
  ASSERT_EQ(result, CopyResult::Ok);
  EXPECT_EQ(sylvo_test::read_file(dir + "/dst.mp4"), data);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 4096, 8192, 10000}));
  // Only the source and the target remain: the temporary file used while writing is gone after
  // success.
  EXPECT_EQ(entries(q(dir)), (QStringList{QStringLiteral("dst.mp4"), QStringLiteral("src.mp4")}));
}

TEST(HandheldCopy, CancelledCopyLeavesNothing) {
  const std::string dir = sylvo_test::scratch_dir("handheld_copy_cancel");
  const auto data = pattern(20000);
  ASSERT_TRUE(sylvo_test::write_file(dir + "/src.mp4", data.data(), data.size()));
  std::atomic<bool> cancel{false};
  // All three values lie below the 20000-byte source size, so each run stops before the copy
  // completes. After every run the folder must hold the source alone, with neither a target nor a
  // temporary file.
  for (std::int64_t after : {0, 4096, 8192}) {
    CopyOptions options;
    options.chunk_size = 4096;
    options.cancel_after = after;
    EXPECT_EQ(CopyFileChunked(q(dir + "/src.mp4"), q(dir + "/dst.mp4"), cancel, nullptr, options),
              CopyResult::Cancelled);
    EXPECT_EQ(entries(q(dir)), QStringList{QStringLiteral("src.mp4")}) << after;
  }
  // The flag itself, as the Cancel button sets it.
  cancel = true;
  // Without options the copy runs with the defaults, and a flag already set before the start still
  // ends it as Cancelled.
  EXPECT_EQ(CopyFileChunked(q(dir + "/src.mp4"), q(dir + "/dst.mp4"), cancel, nullptr), CopyResult::Cancelled);
  EXPECT_EQ(entries(q(dir)), QStringList{QStringLiteral("src.mp4")});
}

TEST(HandheldCopy, NeverOntoItselfAndNeverOverAFileUnlessAllowed) {
  const std::string dir = sylvo_test::scratch_dir("handheld_copy_same");
  const auto data = pattern(5000);
  const auto other = pattern(77);
  ASSERT_TRUE(sylvo_test::write_file(dir + "/src.mp4", data.data(), data.size()));
  ASSERT_TRUE(sylvo_test::write_file(dir + "/old.mp4", other.data(), other.size()));
  // A hard link names the same file under another path, so the same-file check has to go beyond
  // comparing path text.
  ASSERT_EQ(::link((dir + "/src.mp4").c_str(), (dir + "/hard.mp4").c_str()), 0);
  std::atomic<bool> cancel{false};
  CopyOptions replace;
  replace.replace = true;

  // Same path, a hard link, a path through "..": all the same file.
  for (const std::string& target : {dir + "/src.mp4", dir + "/hard.mp4", dir + "/../handheld_copy_same/src.mp4"}) {
    // Copying a file onto itself is refused even with replace allowed, and the source keeps its
    // bytes.
    EXPECT_EQ(CopyFileChunked(q(dir + "/src.mp4"), q(target), cancel, nullptr, replace), CopyResult::SameFile)
        << target;
    EXPECT_EQ(sylvo_test::read_file(dir + "/src.mp4"), data);
  }
  // Without replace, an existing target is reported as Exists and keeps its 77 bytes.
  EXPECT_EQ(CopyFileChunked(q(dir + "/src.mp4"), q(dir + "/old.mp4"), cancel, nullptr), CopyResult::Exists);
  EXPECT_EQ(sylvo_test::read_file(dir + "/old.mp4"), other);
  EXPECT_EQ(CopyFileChunked(q(dir + "/src.mp4"), q(dir + "/old.mp4"), cancel, nullptr, replace), CopyResult::Ok);
  EXPECT_EQ(sylvo_test::read_file(dir + "/old.mp4"), data);
  // src.mp4, hard.mp4 and old.mp4 remain: the replacing copy left no temporary file behind.
  EXPECT_EQ(entries(q(dir)).size(), 3);
}

TEST(HandheldCopy, FullDiskFailsWithReasonAndLeavesNoPart) {
  const std::string dir = sylvo_test::scratch_dir("handheld_copy_full");
  const auto data = pattern(300000);
  ASSERT_TRUE(sylvo_test::write_file(dir + "/src.mp4", data.data(), data.size()));
  std::atomic<bool> cancel{false};
  // A file-size limit makes writes fail past 64 KiB, as a full stick does.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
  // signal ignored, the write fails with EFBIG instead, and the copy has to report that error.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // With 16384-byte chunks, four chunks fill the 65536 bytes allowed and the fifth write fails,
  // long before the 300000-byte source is done.
  small.rlim_cur = 65536;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  QString reason;
  CopyOptions options;
  options.chunk_size = 16384;
  const CopyResult result =
      CopyFileChunked(q(dir + "/src.mp4"), q(dir + "/dst.mp4"), cancel, nullptr, options, &reason);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, CopyResult::Failed);
  EXPECT_FALSE(reason.isEmpty());
  EXPECT_EQ(entries(q(dir)), QStringList{QStringLiteral("src.mp4")});
}

TEST(HandheldCopy, MissingSourceOrFolderFails) {
  const std::string dir = sylvo_test::scratch_dir("handheld_copy_missing");
  std::atomic<bool> cancel{false};
  EXPECT_EQ(CopyFileChunked(q(dir + "/none.mp4"), q(dir + "/dst.mp4"), cancel, nullptr), CopyResult::Failed);
  const auto data = pattern(10);
  ASSERT_TRUE(sylvo_test::write_file(dir + "/src.mp4", data.data(), data.size()));
  EXPECT_EQ(CopyFileChunked(q(dir + "/src.mp4"), q(dir + "/no/dst.mp4"), cancel, nullptr), CopyResult::Failed);
  // The failed copy into the missing folder "no" neither created that folder nor left a file in
  // this one.
  EXPECT_EQ(entries(q(dir)), QStringList{QStringLiteral("src.mp4")});
}

TEST(HandheldCopy, EveryFailingWriteStepLeavesTheTargetAsItWasWithItsReason) {
  const std::string dir = sylvo_test::scratch_dir("handheld_copy_steps");
  const auto data = pattern(20000);
  const auto old = pattern(333);
  ASSERT_TRUE(sylvo_test::write_file(dir + "/src.mp4", data.data(), data.size()));
  std::atomic<bool> cancel{false};
  struct Case {
    WriteStep step;
    int error;
  };
  // Each write step is made to fail with its own error number, once for a new target and once over
  // an older file.
  for (const Case c : {Case{WriteStep::Write, ENOSPC}, Case{WriteStep::Flush, EIO}, Case{WriteStep::Close, EIO},
                       Case{WriteStep::Rename, EACCES}}) {
    // A new target, and one replacing an older file.
    for (bool replace : {false, true}) {
      // Clears the target left by the previous pass, so each pass starts from a known state.
      QFile::remove(q(dir + "/dst.mp4"));
      if (replace) {
        ASSERT_TRUE(sylvo_test::write_file(dir + "/dst.mp4", old.data(), old.size()));
      }
      CopyOptions options;
      options.chunk_size = 4096;
      options.replace = replace;
      options.fail_step = c.step;
      options.fail_errno = c.error;
      QString reason;
      const std::string at = std::to_string(static_cast<int>(c.step)) + (replace ? " replacing" : " new");
      EXPECT_EQ(CopyFileChunked(q(dir + "/src.mp4"), q(dir + "/dst.mp4"), cancel, nullptr, options, &reason),
                CopyResult::Failed)
          << at;
      // The reason is the system's text for the injected error number, so the error reaches the
      // caller unchanged.
      EXPECT_EQ(reason, QString::fromLocal8Bit(std::strerror(c.error))) << at;
      const QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
      reason.clear();
      // WriteFileWhole, given the same options, must fail at the same step with the same reason.
      EXPECT_EQ(WriteFileWhole(q(dir + "/dst.mp4"), bytes, options, &reason), CopyResult::Failed) << at;
      EXPECT_EQ(reason, QString::fromLocal8Bit(std::strerror(c.error))) << at;
      // When replacing, the older file keeps its 333 bytes; for a new target, nothing but the
      // source is left.
      if (replace) {
        EXPECT_EQ(entries(q(dir)), (QStringList{QStringLiteral("dst.mp4"), QStringLiteral("src.mp4")})) << at;
        EXPECT_EQ(sylvo_test::read_file(dir + "/dst.mp4"), old) << at;
      } else {
        EXPECT_EQ(entries(q(dir)), QStringList{QStringLiteral("src.mp4")}) << at;
      }
    }
  }
}

TEST(HandheldCopy, WrittenFileArrivesWholeAndReplacesOnlyWhenAllowed) {
  const std::string dir = sylvo_test::scratch_dir("handheld_write_whole");
  const auto data = pattern(10000);
  const QByteArray bytes(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
  CopyOptions options;
  options.chunk_size = 4096;
  ASSERT_EQ(WriteFileWhole(q(dir + "/a.thm"), bytes, options), CopyResult::Ok);
  EXPECT_EQ(sylvo_test::read_file(dir + "/a.thm"), data);
  QString reason;
  // Without replace, an existing file is refused as Exists, with the system's text for EEXIST as
  // the reason.
  EXPECT_EQ(WriteFileWhole(q(dir + "/a.thm"), QByteArray("other"), options, &reason), CopyResult::Exists);
  EXPECT_EQ(reason, QString::fromLocal8Bit(std::strerror(EEXIST)));
  EXPECT_EQ(sylvo_test::read_file(dir + "/a.thm"), data);
  options.replace = true;
  EXPECT_EQ(WriteFileWhole(q(dir + "/a.thm"), QByteArray("other"), options), CopyResult::Ok);
  EXPECT_EQ(sylvo_test::read_file(dir + "/a.thm"), (std::vector<std::uint8_t>{'o', 't', 'h', 'e', 'r'}));
  // A missing parent folder fails, and the listing below shows that the folder was not created
  // either.
  EXPECT_EQ(WriteFileWhole(q(dir + "/no/a.thm"), bytes, options), CopyResult::Failed);
  EXPECT_EQ(entries(q(dir)), QStringList{QStringLiteral("a.thm")});
}

namespace {

// The hidden temporary files of a folder.
QStringList Temporaries(const QString& dir) {
  // Matches names that begin with a point and end in ".part"; the live copy's file below has the
  // form "." plus the target name plus "." and more text.
  return QDir(dir).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

TEST(HandheldCopy, AKilledCopysTemporaryFileIsRemovedByTheNextCopyALiveOnesStays) {
  const std::string dir = sylvo_test::scratch_dir("handheld_copy_killed");
  const auto data = pattern(64 * 1024);
  ASSERT_TRUE(sylvo_test::write_file(dir + "/src.mp4", data.data(), data.size()));
  const QString source = q(dir + "/src.mp4");
  const QString target = q(dir + "/stick/M4V00001.MP4");
  ASSERT_TRUE(QDir().mkpath(q(dir + "/stick")));
  CopyOptions options;
  options.chunk_size = 4096;

  // A copy held by a live process, stopped after its first chunk until told to go on.
  int ready[2], go[2];
  // ready carries the child's note that its first chunk is written; go carries the parent's word
  // to continue.
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t live = fork();
  if (live == 0) {
    close(go[1]);  // a parent that ends early ends this copy too (read gives 0)
    std::atomic<bool> cancel{false};
    bool told = false;
    const CopyResult result = CopyFileChunked(
        source, target, cancel,
        [&](std::int64_t done, std::int64_t) {
          // The call at 0 comes before any data, and later calls come after the pause, so the
          // child stops exactly once, after its first chunk.
          if (done == 0 || told) return;
          told = true;
          char c = 'r';
          // Exit code 4 marks a broken pipe, kept apart from the 5 for a wrong copy result.
          if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(4);
        },
        options);
    // The other copy took the name meanwhile: this one does not replace it.
    _exit(result == CopyResult::Exists ? 0 : 5);
  }
  // Closes the parent's write end of go when the test leaves by any path, including a failed
  // ASSERT, so a child still waiting reads end of file instead of hanging.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } release{go[1]};
  char c = 0;
  // Blocks until the live child has written its first chunk and holds its temporary file.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const QStringList held = Temporaries(q(dir + "/stick"));
  ASSERT_EQ(held.size(), 1);
  EXPECT_TRUE(held[0].startsWith(QStringLiteral(".M4V00001.MP4."))) << held[0].toStdString();

  // A copy killed part way (SIGKILL: no clean-up of any kind).
  const pid_t killed = fork();
  if (killed == 0) {
    std::atomic<bool> cancel{false};
    CopyFileChunked(
        source, target, cancel,
        [](std::int64_t done, std::int64_t) {
          // SIGKILL cannot be caught, so the copy dies at 8192 bytes without running any clean-up.
          if (done >= 8192) raise(SIGKILL);
        },
        options);
    _exit(3);  // not reached when killed
  }
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // Both temporary files exist now: the live copy's, and the one the killed copy left.
  ASSERT_EQ(Temporaries(q(dir + "/stick")).size(), 2);

  // The next copy to that name removes the killed copy's file only.
  std::atomic<bool> cancel{false};
  ASSERT_EQ(CopyFileChunked(source, target, cancel, nullptr, options), CopyResult::Ok);
  EXPECT_EQ(sylvo_test::read_file(target.toStdString()), data);
  // Only the live copy's temporary file remains, so the next copy told the dead holder's file from
  // the live one's.
  EXPECT_EQ(Temporaries(q(dir + "/stick")), held);
  EXPECT_EQ(entries(q(dir + "/stick")).size(), 2);

  // Lets the live child go on; the name is now taken, so its copy must end as Exists.
  ASSERT_EQ(write(go[1], "g", 1), 1);
  ASSERT_EQ(waitpid(live, &status, 0), live);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The live copy's temporary file is gone too, and the target still holds the finished copy.
  EXPECT_EQ(entries(q(dir + "/stick")), QStringList{QStringLiteral("M4V00001.MP4")});
  EXPECT_EQ(sylvo_test::read_file(target.toStdString()), data);
  for (int fd : {ready[0], ready[1], go[0]}) close(fd);
}
