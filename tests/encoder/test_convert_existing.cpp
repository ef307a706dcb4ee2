// What a conversion does with files that are already there: the disc image
// a title set is read from is never a target (by its own name or a link to
// it); an existing output is replaced only when the user says yes, and a
// stop after that yes replaces it only with a second yes; names up to the file
// system's limit convert, a longer one is refused with the system's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/clip_session_harness.h"

using namespace sylvo_test;
namespace fs = std::filesystem;

namespace {

TEST(ConvertExisting, TheDiscImageReadFromIsNeverATarget) {
  const std::string folder = scratch_dir("existing_image");
  const std::string iso = folder + "/movie.iso";
  fs::copy_file(media_path("ntsc.iso"), iso);
  ASSERT_EQ(symlink(iso.c_str(), (folder + "/link.mpg").c_str()), 0);
  const std::vector<uint8_t> before = read_file(iso);
  ASSERT_GT(before.size(), 100000u);
  for (const std::string& target : {iso, folder + "/link.mpg", folder + "/./movie.iso"}) {
    SCOPED_TRACE(target);
    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(iso + "/VIDEO_TS", 0, 3, 2));
    w.UseProfile("VideoCD Format", target);
    w.AddClip(0, 1);
    const _CONVERT_OUTCOME o = w.Convert_();
    EXPECT_EQ(o.Result, CONVERT_FAILED);
    EXPECT_EQ(o.FramesDone, 0);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0], "The output file '" + target + "' is one of the source files.");
    EXPECT_TRUE(read_file(iso) == before);
    EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"link.mpg", "movie.iso"}));
  }
  // Beside the image, a name of its own converts.
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(iso + "/VIDEO_TS", 0, 3, 2));
  w.UseProfile("VideoCD Format", folder + "/movie.mpg");
  w.AddClip(0, 1);
  ASSERT_EQ(w.Convert_().Result, CONVERT_DONE) << (w.boxes.empty() ? "" : w.boxes[0]);
  EXPECT_EQ(DecodeErrors(folder + "/movie.mpg"), "");
  EXPECT_TRUE(read_file(iso) == before);
}

// Converts seconds [0, end) of the PAL title to target; answers are the
// replies to the yes/no questions in turn, stop_after the frames after
// which Stop is pressed (0: never); on_worker runs it as the clip window
// does.
_CONVERT_OUTCOME ConvertTo(const std::string& target, uint32_t end, std::vector<int> answers, int32_t stop_after,
                           bool on_worker, std::vector<std::string>* boxes) {
  ClipSessionHarness w;
  if (!w.Load(media_path("pal/VIDEO_TS"), 0, 2)) return {};
  w.UseProfile("VideoCD Format", target);
  w.AddClip(0, end);
  w.view().question_answers = std::move(answers);
  w.view().question_answer = IDCANCEL;  // a question more than expected is no yes
  w.stop_after = stop_after;
  const _CONVERT_OUTCOME o = on_worker ? w.ConvertOnWorker() : w.Convert_();
  *boxes = w.boxes;
  return o;
}

TEST(ConvertExisting, AnExistingOutputIsReplacedOnlyWithTheUsersYes) {
  for (const bool on_worker : {false, true}) {
    SCOPED_TRACE(on_worker ? "worker" : "session thread");
    const std::string folder = scratch_dir(on_worker ? "existing_output_worker" : "existing_output");
    const std::string target = folder + "/out.mpg";
    std::vector<std::string> boxes;
    ASSERT_EQ(ConvertTo(target, 3, {}, 0, on_worker, &boxes).Result, CONVERT_DONE);
    EXPECT_TRUE(boxes.empty());  // nothing was there: nothing to ask
    const std::vector<uint8_t> complete = read_file(target);
    const long complete_frames = CountVideoFrames(target);
    ASSERT_GE(complete_frames, 70);
    const std::string question = target + " already exists. Replace it?";
    // 20 frames at the Video CD's 29.97 fps are under a second of the three.
    const std::string stopped = "Stopped at 00:00:00 of 00:00:03";
    const std::string stop_question =
        stopped + ". Replace the existing " + target + " with the part converted? No keeps that file as it was.";

    // No: nothing is written, the complete file stays.
    const _CONVERT_OUTCOME kept = ConvertTo(target, 3, {IDNO}, 0, on_worker, &boxes);
    EXPECT_EQ(kept.Result, CONVERT_SKIPPED);
    EXPECT_EQ(kept.FramesDone, 0);
    EXPECT_EQ(boxes, std::vector<std::string>{question});
    EXPECT_TRUE(read_file(target) == complete);
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"out.mpg"});

    // Yes, then Stop after 20 frames, and No to the part converted: the
    // complete file stays as it was and the part is gone.
    const _CONVERT_OUTCOME declined = ConvertTo(target, 3, {IDYES, IDNO}, 20, on_worker, &boxes);
    EXPECT_EQ(declined.Result, CONVERT_STOPPED);
    EXPECT_EQ(declined.Text, stopped + "; " + target + " was kept as it was, the part converted was removed");
    EXPECT_EQ(declined.WrittenTo, "");
    EXPECT_EQ(boxes, (std::vector<std::string>{question, stop_question}));
    EXPECT_TRUE(read_file(target) == complete);
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"out.mpg"});

    // Yes to both: the user chose the new, shorter file.
    const _CONVERT_OUTCOME replaced = ConvertTo(target, 3, {IDYES, IDYES}, 20, on_worker, &boxes);
    EXPECT_EQ(replaced.Result, CONVERT_STOPPED);
    EXPECT_EQ(replaced.Text, stopped + "; the part converted replaced " + target);
    EXPECT_EQ(replaced.WrittenTo, target);
    EXPECT_EQ(boxes, (std::vector<std::string>{question, stop_question}));
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"out.mpg"});
    EXPECT_EQ(DecodeErrors(target), "");
    // (The Video CD profile's 29.97 fps adds pictures to the 25 fps source's.)
    const long frames = CountVideoFrames(target);
    EXPECT_GE(frames, replaced.FramesDone);
    EXPECT_LT(frames, complete_frames / 2);
    EXPECT_EQ(Probe(target, "v:0", "stream=width"), "352");
  }
}

TEST(ConvertExisting, NamesUpToTheFileSystemsLimitConvertALongerOneIsRefusedWithItsReason) {
  const std::string folder = scratch_dir("existing_long_names");
  ASSERT_GE(pathconf(folder.c_str(), _PC_NAME_MAX), 255);
  for (const size_t length : {size_t{240}, size_t{250}, size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'v') + ".mpg";
    ClipSessionHarness w;
    ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
    w.UseProfile("VideoCD Format", folder + "/" + name);
    w.AddClip(0, 1);
    const _CONVERT_OUTCOME o = w.Convert_();
    ASSERT_EQ(o.Result, CONVERT_DONE) << (w.boxes.empty() ? "" : w.boxes[0]);
    EXPECT_TRUE(w.boxes.empty());
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{name});
    EXPECT_EQ(Probe(folder + "/" + name, "v:0", "stream=codec_name"), "mpeg1video");
    EXPECT_EQ(DecodeErrors(folder + "/" + name), "");
    EXPECT_GE(CountVideoFrames(folder + "/" + name), o.FramesDone);
    fs::remove(folder + "/" + name);
  }
  // One byte more than the file system takes: refused before anything is
  // decoded, with the system's reason.
  const std::string name = std::string(252, 'v') + ".mpg";
  ClipSessionHarness w;
  ASSERT_TRUE(w.Load(media_path("pal/VIDEO_TS"), 0, 2));
  w.UseProfile("VideoCD Format", folder + "/" + name);
  w.AddClip(0, 1);
  const _CONVERT_OUTCOME o = w.Convert_();
  EXPECT_EQ(o.Result, CONVERT_FAILED);
  EXPECT_EQ(o.FramesDone, 0);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0], "Could not open '" + folder + "/" + name + "': " + std::strerror(ENAMETOOLONG));
  EXPECT_TRUE(folder_names(folder).empty());
}

}  // namespace
