// Copy commands without the window: to a fake memory stick under the next
// free name with thumbnails, back into a local folder without overwriting
// silently or onto itself, cancel leaving nothing behind, and a stick too
// full for the thumbnail keeping the video and reporting why.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/safe_write.h"
#include "handheld/names.h"
#include "handheld/thumbnail.h"
#include "handheld/transfer.h"
#include "support/handheld_material.h"
#include "support/testsupport.h"

using namespace sylvo_handheld;
using sylvo_test::Mp4Kind;

namespace {

// q and s convert between std::string, which the scratch helpers take, and QString, which the
// transfer API takes, so both can be mixed in one expression.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }

// Copies a fixture with the shell's cp; an ASSERT inside a void helper only returns from the
// helper, so the calling test goes on and fails on its later checks instead.
void copy_to(const std::string& from, const std::string& to) {
  ASSERT_EQ(sylvo_test::run_command("cp " + sylvo_test::shell_quote(from) + " " + sylvo_test::shell_quote(to)), 0);
}

// Lists every entry, hidden dot-names included, sorted by name, so a test can compare a whole
// folder before and after a transfer and see any stray temporary or part file.
QStringList entries(const std::string& dir) {
  return QDir(q(dir)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A stick whose copy folder holds M4V00001.MP4 and M4V00003.MP4.
std::string make_stick(const std::string& name) {
  // The folder is made by hand here, and EnsureDeviceCopyFolder later returns this same folder, so
  // the two taken names below show up in each test's listing.
  const std::string root = sylvo_test::scratch_dir(name);
  const std::string folder = root + "/MP_ROOT/100MNV01";
  QDir().mkpath(q(folder));
  // sizeof counts the closing NUL, so each placeholder holds six bytes; only its name matters,
  // since number 2 is left as a gap between two taken numbers.
  const char taken[] = "taken";
  sylvo_test::write_file(folder + "/M4V00001.MP4", taken, sizeof taken);
  sylvo_test::write_file(folder + "/M4V00003.MP4", taken, sizeof taken);
  return root;
}

}  // namespace

TEST(HandheldTransfer, CopyToStickTakesTheFreeNameAndMakesTheThumbnail) {
  const std::string stick = make_stick("handheld_xfer_to");
  const std::string local = sylvo_test::scratch_dir("handheld_xfer_to_local");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::H264Aac), local + "/holiday.mp4");
  // With 1 and 3 taken, the lowest free number is 2; the checks below expect that number rather
  // than the one after the highest taken number, which would be 4.
  const QString folder = EnsureDeviceCopyFolder(q(stick));

  HandheldTransfer transfer;
  QStringList labels;
  // on_label receives one "Copy <source name>" text per source, and the test checks for exactly
  // one.
  transfer.on_label = [&](const QString& text) { labels << text; };
  const TransferReport report = transfer.CopyToDevice({q(local + "/holiday.mp4")}, folder, true);
  EXPECT_TRUE(report.errors.isEmpty()) << s(report.errors.join(QLatin1Char('\n')));
  EXPECT_FALSE(report.cancelled);
  EXPECT_EQ(labels, QStringList{QStringLiteral("Copy holiday.mp4")});
  const std::string copied = s(folder) + "/M4V00002.MP4";
  EXPECT_EQ(report.written, QStringList{q(copied)});
  // Byte equality with the source shows the video is copied as it is and not re-encoded; the probe
  // and the decode confirm it is still playable h264.
  EXPECT_EQ(sylvo_test::read_file(copied), sylvo_test::read_file(local + "/holiday.mp4"));
  EXPECT_EQ(sylvo_test::probe_value(sylvo_test::probe_stream(copied), "codec_name"), "h264");
  EXPECT_TRUE(sylvo_test::decodes_cleanly(copied));
  // The thumbnail takes the video's number with a .THM extension and must be 160 by 120.
  sylvo_test::expect_thm_160x120(s(folder) + "/M4V00002.THM");
  // The full listing shows that no temporary or part file was left beside the new pair.
  EXPECT_EQ(entries(s(folder)), (QStringList{"M4V00001.MP4", "M4V00002.MP4", "M4V00002.THM", "M4V00003.MP4"}));
}

TEST(HandheldTransfer, OwnThumbnailIsCopiedOtherwiseMadeOnlyWhenAsked) {
  const std::string local = sylvo_test::scratch_dir("handheld_xfer_thm_local");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), local + "/one.mp4");
  copy_to(sylvo_test::handheld_jpeg(160, 120), local + "/one.thm");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), local + "/two.mp4");
  const QStringList sources{q(local + "/one.mp4"), q(local + "/two.mp4")};

  // Each pass uses a fresh, empty stick, so numbering starts at 1: one.mp4 becomes M4V00001 and
  // two.mp4 becomes M4V00002, in source order.
  for (bool make : {true, false}) {
    const std::string stick = sylvo_test::scratch_dir(make ? "handheld_xfer_thm_on" : "handheld_xfer_thm_off");
    const QString folder = EnsureDeviceCopyFolder(q(stick));
    HandheldTransfer transfer;
    const TransferReport report = transfer.CopyToDevice(sources, folder, make);
    EXPECT_TRUE(report.errors.isEmpty());
    // one.mp4 has its own one.thm, and that file is copied byte for byte whether or not thumbnail
    // making was asked for.
    EXPECT_EQ(sylvo_test::read_file(s(folder) + "/M4V00001.THM"), sylvo_test::read_file(local + "/one.thm"));
    // two.mp4 has no .thm, so a thumbnail exists for it only when make is true.
    EXPECT_EQ(QFile::exists(folder + QStringLiteral("/M4V00002.THM")), make);
    if (make) sylvo_test::expect_thm_160x120(s(folder) + "/M4V00002.THM");
    EXPECT_TRUE(sylvo_test::decodes_cleanly(s(folder) + "/M4V00002.MP4"));
  }
}

TEST(HandheldTransfer, CancelDuringTheFirstOfThreeLeavesNone) {
  const std::string stick = make_stick("handheld_xfer_cancel");
  const std::string local = sylvo_test::scratch_dir("handheld_xfer_cancel_local");
  QStringList sources;
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
    copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), local + "/" + name);
    sources << q(local + "/" + name);
  }
  const QString folder = EnsureDeviceCopyFolder(q(stick));
  const QStringList before = entries(s(folder));

  HandheldTransfer transfer;
  // Small chunks make progress reports come often, so the cancel below lands while the first file
  // is still being written and not after it.
  transfer.copy_options.chunk_size = 8192;
  // The Cancel button pressed while the first file is half copied.
  transfer.on_progress = [&](std::int64_t done, std::int64_t) {
    // Cancel is set from inside the progress callback, which the transfer checks; the two later
    // sources must then never start.
    if (done >= 16384) transfer.cancel = true;
  };
  const TransferReport report = transfer.CopyToDevice(sources, folder, true);
  // Cancelling is not an error: errors stay empty, nothing counts as written, and the listing
  // matches the one taken before the copy, so the partial file was removed.
  EXPECT_TRUE(report.cancelled);
  EXPECT_TRUE(report.written.isEmpty());
  EXPECT_TRUE(report.errors.isEmpty());
  EXPECT_EQ(entries(s(folder)), before);
}

TEST(HandheldTransfer, NoFreeNameFailsWithAMessage) {
  // In this folder every number is already taken; the 99999 entries checked below mean the numbers
  // run from 1 to 99999 and none is free.
  const std::string folder = sylvo_test::handheld_full_video_folder();
  ASSERT_FALSE(folder.empty());
  const std::string local = sylvo_test::scratch_dir("handheld_xfer_full_names_local");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), local + "/a.mp4");
  HandheldTransfer transfer;
  const TransferReport report = transfer.CopyToDevice({q(local + "/a.mp4")}, q(folder), true);
  // Running out of names comes back as a text in errors, with nothing written and the folder
  // unchanged.
  EXPECT_EQ(report.errors, QStringList{QStringLiteral("No free video name left on the PSP!")});
  EXPECT_TRUE(report.written.isEmpty());
  EXPECT_EQ(entries(folder).size(), 99999);
}

TEST(HandheldTransfer, CopyFromStickAsksBeforeReplacingAndRefusesItself) {
  const std::string stick = make_stick("handheld_xfer_from");
  const std::string folder = stick + "/MP_ROOT/100MNV01";
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), folder + "/M4V00005.MP4");
  copy_to(sylvo_test::handheld_jpeg(160, 120), folder + "/M4V00005.THM");
  const std::string local = sylvo_test::scratch_dir("handheld_xfer_from_local");
  const char mine[] = "my own file";
  // A local file already has the name of the first stick video, so planning must ask before
  // replacing it; sizeof again counts the NUL, making 12 bytes.
  ASSERT_TRUE(sylvo_test::write_file(local + "/M4V00001.MP4", mine, sizeof mine));
  const QStringList sources{q(folder + "/M4V00001.MP4"), q(folder + "/M4V00005.MP4")};

  // Answering no keeps the local file; the new one arrives with its ".thm".
  QStringList asked;
  QStringList refusals;
  // PlanCopyFromDevice only plans: it calls the callback for each target that already exists,
  // drops sources whose answer is no, and adds a text to refusals for sources it will not copy at
  // all.
  auto tasks = HandheldTransfer::PlanCopyFromDevice(
      sources, q(local),
      [&](const QString& target) {
        asked << target;
        return false;
      },
      &refusals);
  // Only the colliding target is asked about; M4V00005 has no local file, so it is planned without
  // a question.
  EXPECT_EQ(asked, QStringList{q(local + "/M4V00001.MP4")});
  // The single task is M4V00005; the declined M4V00001 yields no task.
  ASSERT_EQ(tasks.size(), 1u);
  HandheldTransfer transfer;
  TransferReport report = transfer.CopyFromDevice(tasks);
  EXPECT_TRUE(report.errors.isEmpty());
  EXPECT_EQ(sylvo_test::read_file(local + "/M4V00001.MP4"), std::vector<std::uint8_t>(mine, mine + sizeof mine));
  EXPECT_EQ(sylvo_test::read_file(local + "/M4V00005.MP4"), sylvo_test::read_file(folder + "/M4V00005.MP4"));
  EXPECT_TRUE(sylvo_test::decodes_cleanly(local + "/M4V00005.MP4"));
  // The .THM arrives with its video although only the MP4 files were listed as sources.
  sylvo_test::expect_thm_160x120(local + "/M4V00005.THM");

  // Answering yes replaces it.
  tasks = HandheldTransfer::PlanCopyFromDevice(
      {sources[0]}, q(local), [](const QString&) { return true; }, nullptr);
  ASSERT_EQ(tasks.size(), 1u);
  // An accepted collision yields a task with replace set, which is what lets CopyFromDevice
  // overwrite the local file.
  EXPECT_TRUE(tasks[0].replace);
  report = transfer.CopyFromDevice(tasks);
  EXPECT_TRUE(report.errors.isEmpty());
  EXPECT_EQ(sylvo_test::read_file(local + "/M4V00001.MP4"), sylvo_test::read_file(folder + "/M4V00001.MP4"));

  // The local folder is the stick's folder itself: refused, never asked.
  asked.clear();
  // Here the local folder is the stick folder, so every target is its own source; such sources are
  // refused before the callback is consulted.
  tasks = HandheldTransfer::PlanCopyFromDevice(
      sources, q(folder),
      [&](const QString& target) {
        asked << target;
        return true;
      },
      &refusals);
  EXPECT_TRUE(tasks.empty());
  EXPECT_TRUE(asked.isEmpty());
  // The earlier declined replacement added nothing to refusals, so the list holds just these two
  // texts, in source order.
  EXPECT_EQ(refusals, (QStringList{"Can't copy M4V00001.MP4 onto itself!", "Can't copy M4V00005.MP4 onto itself!"}));
  // The refused source is still a whole, decodable video after the refused self-copy.
  EXPECT_TRUE(sylvo_test::decodes_cleanly(folder + "/M4V00005.MP4"));
}

TEST(HandheldTransfer, FullStickIsReportedAndLeavesNoPart) {
  const std::string stick = make_stick("handheld_xfer_nospace");
  const std::string local = sylvo_test::scratch_dir("handheld_xfer_nospace_local");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), local + "/a.mp4");
  const QString folder = EnsureDeviceCopyFolder(q(stick));
  const QStringList before = entries(s(folder));

  // A file-size limit makes writes fail part way, as a full stick does.
  struct rlimit saved;
  // An RLIMIT_FSIZE of 16384 bytes makes writes past that size fail, like a full stick; SIGXFSZ is
  // ignored so the write returns an error instead of the signal ending the test process.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 16384;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  HandheldTransfer transfer;
  // 4096-byte chunks let some writes succeed before the limit is hit, leaving a partial file that
  // must be cleaned up.
  transfer.copy_options.chunk_size = 4096;
  const TransferReport report = transfer.CopyToDevice({q(local + "/a.mp4")}, folder, true);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_EQ(report.errors.size(), 1);
  // Only the prefix is checked; the reason after it is the system's error text.
  EXPECT_TRUE(report.errors[0].startsWith(QStringLiteral("Failed to copy a.mp4: "))) << s(report.errors[0]);
  EXPECT_TRUE(report.written.isEmpty());
  // An unchanged listing shows the partial file was removed.
  EXPECT_EQ(entries(s(folder)), before);
}

TEST(HandheldTransfer, StickWithRoomForTheVideoButNotItsThumbnail) {
  const std::string local = sylvo_test::scratch_dir("handheld_xfer_small_local");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::H264Aac), local + "/holiday.mp4");
  // The thumbnail's size, from writing it where there is room.
  ASSERT_TRUE(WriteThumbnail(q(local + "/holiday.mp4"), q(local + "/sized.thm"), kThmWidth, nullptr, kThmHeight));
  const std::int64_t video_size = QFileInfo(q(local + "/holiday.mp4")).size();
  const std::int64_t thumb_size = QFileInfo(q(local + "/sized.thm")).size();
  ASSERT_TRUE(QFile::remove(q(local + "/sized.thm")));

  sylvo_test::SmallStick stick(sylvo_test::tmpfs_size_between(video_size, thumb_size));
  SYLVO_RERUN_UNLESS_MOUNTED(stick);
  const QString folder = EnsureDeviceCopyFolder(q(stick.path()));
  ASSERT_FALSE(folder.isEmpty());
  // This check ensures the video itself fits, so the failure expected below can only come from the
  // thumbnail.
  ASSERT_GE(stick.free_bytes(), video_size);

  HandheldTransfer transfer;
  const TransferReport report = transfer.CopyToDevice({q(local + "/holiday.mp4")}, folder, true);
  // The video arrived whole and stays; the missing thumbnail is reported
  // with the system's reason.
  const std::string copied = s(folder) + "/M4V00001.MP4";
  // The video counts as written even though its thumbnail failed; the failure becomes a text
  // carrying the ENOSPC system message.
  EXPECT_EQ(report.written, QStringList{q(copied)});
  EXPECT_FALSE(report.cancelled);
  EXPECT_EQ(report.errors,
            QStringList{QStringLiteral("holiday.mp4 was copied to the PSP as M4V00001.MP4, but its thumbnail could "
                                       "not be written: ") +
                        QString::fromLocal8Bit(std::strerror(ENOSPC))});
  // No cut ".THM" and no temporary file.
  EXPECT_EQ(entries(s(folder)), QStringList{"M4V00001.MP4"});
  EXPECT_EQ(sylvo_test::read_file(copied), sylvo_test::read_file(local + "/holiday.mp4"));
  EXPECT_EQ(sylvo_test::probe_value(sylvo_test::probe_stream(copied), "codec_name"), "h264");
  EXPECT_TRUE(sylvo_test::decodes_cleanly(copied));
}

TEST(HandheldTransfer, TwoCopiesToTheStickAtOnceLandUnderTwoNames) {
  const std::string stick = make_stick("handheld_xfer_together");
  const std::string local = sylvo_test::scratch_dir("handheld_xfer_together_local");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::H264Aac), local + "/first.mp4");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::Mpeg4Aac), local + "/second.mp4");
  const QString folder = EnsureDeviceCopyFolder(q(stick));

  // The second copy (another window) starts and ends while the first one
  // is half way: both picked the same free name before either was there.
  HandheldTransfer first, second;
  first.copy_options.chunk_size = 4096;
  TransferReport inner;
  bool started = false;
  // The callback runs the second copy synchronously, once, at the first report strictly between 0
  // and total, so the first copy is really part way through its file.
  first.on_progress = [&](std::int64_t done, std::int64_t total) {
    if (started || done == 0 || done >= total) return;
    started = true;
    inner = second.CopyToDevice({q(local + "/second.mp4")}, folder, true);
  };
  const TransferReport outer = first.CopyToDevice({q(local + "/first.mp4")}, folder, true);
  ASSERT_TRUE(started);
  EXPECT_TRUE(inner.errors.isEmpty()) << s(inner.errors.join(QLatin1Char('\n')));
  EXPECT_TRUE(outer.errors.isEmpty()) << s(outer.errors.join(QLatin1Char('\n')));
  // The inner copy finishes first and keeps number 2; when the outer copy completes, 2 is taken
  // and 3 already was, so it lands on 4 instead of overwriting.
  EXPECT_EQ(inner.written, QStringList{folder + "/M4V00002.MP4"});
  EXPECT_EQ(outer.written, QStringList{folder + "/M4V00004.MP4"});
  // Each video and thumbnail pair must share a number, so the outer copy's thumbnail followed it
  // to 4.
  for (const auto& [name, source] : {std::pair{"M4V00002", "second"}, std::pair{"M4V00004", "first"}}) {
    const std::string video = s(folder) + "/" + name + ".MP4";
    EXPECT_EQ(sylvo_test::read_file(video), sylvo_test::read_file(local + "/" + source + ".mp4")) << name;
    EXPECT_TRUE(sylvo_test::decodes_cleanly(video)) << name;
    // Each thumbnail beside its own video.
    sylvo_test::expect_thm_160x120(s(folder) + "/" + name + ".THM");
  }
  EXPECT_EQ(entries(s(folder)), (QStringList{"M4V00001.MP4", "M4V00002.MP4", "M4V00002.THM", "M4V00003.MP4",
                                             "M4V00004.MP4", "M4V00004.THM"}));
}

TEST(HandheldTransfer, TheUsersHiddenFilesOnTheStickSurviveACopy) {
  const std::string stick = make_stick("handheld_xfer_look_alikes");
  const std::string local = sylvo_test::scratch_dir("handheld_xfer_look_alikes_local");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::H264Aac), local + "/holiday.mp4");
  const QString folder = EnsureDeviceCopyFolder(q(stick));
  // These hidden names look like the transfer's own temporary files (dot, target name, suffix,
  // .part) but belong to the user.
  const QStringList own = {".M4V00002.MP4.backup.part", ".M4V00002.MP4.draft1.part", ".M4V00002.MP4.old-v2.part",
                           ".M4V00002.THM.ABCDEF.part"};
  // Each file holds the four bytes "mine", with no NUL.
  for (const QString& name : own) ASSERT_TRUE(sylvo_test::write_file(s(folder + "/" + name), "mine", 4));
  HandheldTransfer transfer;
  const TransferReport report = transfer.CopyToDevice({q(local + "/holiday.mp4")}, folder, true);
  EXPECT_TRUE(report.errors.isEmpty()) << s(report.errors.join(QLatin1Char('\n')));
  // Number 2 is still chosen, so these hidden look-alikes do not count as taken names.
  EXPECT_EQ(report.written, QStringList{folder + "/M4V00002.MP4"});
  // Each look-alike must survive with its content, so the transfer's cleanup does not remove files
  // just because their names match its pattern.
  for (const QString& name : own)
    EXPECT_EQ(sylvo_test::read_file(s(folder + "/" + name)), (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}))
        << s(name);
  // The dot-names sort ahead of the M4V names in the listing.
  EXPECT_EQ(entries(s(folder)), QStringList(own) << "M4V00001.MP4"
                                                 << "M4V00002.MP4"
                                                 << "M4V00002.THM"
                                                 << "M4V00003.MP4");
}

TEST(HandheldTransfer, AFolderThatCannotBeSyncedAfterTheCopyIsToldNotAsAFailure) {
  const std::string stick = make_stick("handheld_xfer_late_failure");
  const std::string local = sylvo_test::scratch_dir("handheld_xfer_late_failure_local");
  copy_to(sylvo_test::handheld_mp4(Mp4Kind::H264Aac), local + "/holiday.mp4");
  const QString folder = EnsureDeviceCopyFolder(q(stick));
  // Reset's destructor switches failure injection off even when an assertion returns from the test
  // early.
  struct Reset {
    ~Reset() { sylvo_files::FailAfterRenameForTests(0); }
  } reset;
  // EIO is injected into the step after the rename; the expected text shows this is the sync of
  // the folder.
  sylvo_files::FailAfterRenameForTests(EIO);
  HandheldTransfer transfer;
  const TransferReport report = transfer.CopyToDevice({q(local + "/holiday.mp4")}, folder, true);
  // Injection is switched off before the checks so that the file reads below run normally.
  sylvo_files::FailAfterRenameForTests(0);
  const std::string copied = s(folder) + "/M4V00002.MP4";
  // The rename already put the file in place, so it counts as written, and the sync failure
  // becomes an explanatory text with EIO's system message.
  EXPECT_EQ(report.written, QStringList{q(copied)});
  EXPECT_EQ(report.errors, QStringList{QStringLiteral("holiday.mp4 was copied to M4V00002.MP4, but its folder could "
                                                      "not be synced: ") +
                                       QString::fromLocal8Bit(std::strerror(EIO))});
  EXPECT_EQ(sylvo_test::read_file(copied), sylvo_test::read_file(local + "/holiday.mp4"));
  EXPECT_TRUE(sylvo_test::decodes_cleanly(copied));
  // The thumbnail is still made despite the late failure.
  sylvo_test::expect_thm_160x120(s(folder) + "/M4V00002.THM");
  EXPECT_EQ(entries(s(folder)), (QStringList{"M4V00001.MP4", "M4V00002.MP4", "M4V00002.THM", "M4V00003.MP4"}));
}
