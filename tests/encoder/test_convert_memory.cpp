// A conversion that cannot get memory for a picture (made to fail on
// purpose, in the decoder's picture store or in the picture the encoder
// takes) fails with the system's out-of-memory reason, never as complete and
// never with a reason that is not the real one; an existing output it was to
// replace stays as it was, and no temporary file is left beside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/frame_output.h"
#include "engine/decoder/store.h"
#include "support/clip_session_harness.h"

using namespace sylvo_test;

namespace {

// Converts seconds [0, end) of the PAL title to target, replacing what is
// there; the run's codec log in *log.
_CONVERT_OUTCOME ConvertPal(const std::string& target, const char* profile, uint32_t end,
                            std::vector<std::string>* boxes, std::string* log) {
  ClipSessionHarness w;
  if (!w.Load(media_path("pal/VIDEO_TS"), 0, 2)) return {};
  w.UseProfile(profile, target);
  w.AddClip(0, end);
  w->CodecLogCallback = CodecLogCapture::Callback;
  CodecLogCapture::Take();
  w.view().question_answer = IDYES;
  const _CONVERT_OUTCOME o = w.ConvertOnWorker();
  *boxes = w.boxes;
  *log = CodecLogCapture::Take();
  return o;
}

TEST(ConvertMemory, APictureWithoutMemoryFailsTheConversionAndKeepsTheExistingFile) {
  struct Case {
    const char* what;
    const char* profile;
    void (*fail)(int32_t);  // makes the n-th picture's memory fail
  };
  const Case cases[] = {
      {"the decoder's picture store, Video CD", "VideoCD Format", store_fail_picture_request},
      {"the encoder's picture, Video CD", "VideoCD Format", enc_fail_picture},
      {"the decoder's picture store, MPEG-2", "MPEG-2 Video Format", store_fail_picture_request},
      {"the encoder's picture, MPEG-2", "MPEG-2 Video Format", enc_fail_picture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = scratch_dir("convert_memory");
    const std::string target = folder + "/out.mpg";
    std::vector<std::string> boxes;
    std::string log;
    // The complete output of an earlier conversion.
    ASSERT_EQ(ConvertPal(target, c.profile, 3, &boxes, &log).Result, CONVERT_DONE);
    ASSERT_EQ(DecodeErrors(target), "");
    const long complete_frames = CountVideoFrames(target);
    ASSERT_GE(complete_frames, 70);
    const std::vector<uint8_t> complete = read_file(target);

    // Memory runs out well inside the title.
    c.fail(30);
    const _CONVERT_OUTCOME o = ConvertPal(target, c.profile, 3, &boxes, &log);
    c.fail(0);
    EXPECT_EQ(o.Result, CONVERT_FAILED);
    EXPECT_EQ(o.Text, "Could not convert: out of memory.");
    EXPECT_GT(o.FramesDone, 0);
    EXPECT_LT(o.FramesDone, complete_frames);
    ASSERT_EQ(boxes.size(), 2u) << "the replace question, then the failure";
    EXPECT_EQ(boxes[1], o.Text);
    // The system's reason beside it in the log, and no other.
    EXPECT_NE(log.find(std::string("Could not convert: out of memory. (") + std::strerror(ENOMEM) + ")"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(std::strerror(EPERM)), std::string::npos) << log;
    // The existing file as it was, nothing beside it.
    EXPECT_TRUE(read_file(target) == complete) << "the existing output was changed";
    EXPECT_EQ(folder_names(folder), std::vector<std::string>{"out.mpg"});
    EXPECT_EQ(CountVideoFrames(target), complete_frames);
  }
}

// Memory that runs out while the encoders are drained, after every frame
// was converted, is said as out of memory (not as a file that could not be
// written), and the existing file stays as it was.
TEST(ConvertMemory, MemoryRunningOutWhileTheEncodersAreDrainedIsSaidAsSuch) {
  const std::string folder = scratch_dir("convert_memory_drain");
  const std::string target = folder + "/out.mpg";
  std::vector<std::string> boxes;
  std::string log;
  ASSERT_EQ(ConvertPal(target, "VideoCD Format", 3, &boxes, &log).Result, CONVERT_DONE);
  const std::vector<uint8_t> complete = read_file(target);

  enc_fail_flush(1);
  const _CONVERT_OUTCOME o = ConvertPal(target, "VideoCD Format", 3, &boxes, &log);
  enc_fail_flush(0);
  EXPECT_EQ(o.Result, CONVERT_FAILED);
  EXPECT_EQ(o.Text, "Could not convert: out of memory.");
  EXPECT_EQ(o.FramesDone, o.TotalFrames) << "every frame was converted before the drain";
  ASSERT_EQ(boxes.size(), 2u) << "the replace question, then the failure";
  EXPECT_EQ(boxes[1], o.Text);
  EXPECT_EQ(log.find("Could not write the output file"), std::string::npos) << log;
  EXPECT_TRUE(read_file(target) == complete) << "the existing output was changed";
  EXPECT_EQ(folder_names(folder), std::vector<std::string>{"out.mpg"});
}

}  // namespace
