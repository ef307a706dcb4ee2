// The conversion's judgements and texts, from plain values: the judgement
// of a range whose data ended, the final text, the volume and the name an
// output is kept under beside a file that took its target.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "encoder/conversion_steps.h"

namespace {

// Builds a ClipRange from its times and its to-the-end flag alone; Clip and any other field keep
// the type's defaults, since the judgement and text tests below read only these three.
ClipRange Range(double start, double end, bool to_end) {
  ClipRange r;
  r.Start = start;
  r.End = end;
  r.ToEnd = to_end;
  return r;
}

// One row of facts for JudgeDataEnd, with the verdict and end time it must give. Without a sector
// time, the end comes from the frames: start + written / 25, so 1499 written from 0 ends at 59.96.
// With one, the later of the two counts, capped at a fixed range's End: 800 frames (32 s) beat a
// 30 s sector, and 45 s becomes 30.
struct DataEndCase {
  const char* what;
  ClipRange range;
  int32_t range_frames;
  int32_t written;
  std::optional<double> sector_time;
  bool title_end_reached;
  bool stop_requested;
  int32_t skipped;
  DataEndVerdict verdict;
  double ended_at;
};

// Across the rows, SHORT comes only when no stop was asked for, the title's end was not reached,
// and the frames fell short beyond the slack. Reaching the title's end, or stopping, gives RETOTAL
// for a range to the end and AS_COUNTED for a fixed one. A fixed range whose skipped damage ran up
// to the title's end is also retotalled.
TEST(JudgeDataEnd, ShortOnlyWhereTheSourceNeverGotThroughTheTitle) {
  // At 25 frames a second; a 10 s range from 20 s is 250 frames.
  const std::vector<DataEndCase> cases = {
      {"to the end, the title's end reached", Range(0, 60, true), 1500, 1490, 59.6, true, false, 0, DATA_END_RETOTAL,
       59.6},
      {"to the end, a little more promised than held", Range(0, 60, true), 1500, 1460, 58.4, true, false, 0,
       DATA_END_RETOTAL, 58.4},
      {"to the end, within the last picture's rounding", Range(0, 60, true), 1500, 1499, std::nullopt, false, false, 0,
       DATA_END_RETOTAL, 59.96},
      {"to the end, a cut file", Range(0, 60, true), 1500, 750, 30.0, false, false, 0, DATA_END_SHORT, 30.0},
      {"to the end, cut where the frames reach further than the sector", Range(0, 60, true), 1500, 800, 30.0, false,
       false, 0, DATA_END_SHORT, 32.0},
      {"fixed range written to its last frames", Range(20, 30, false), 250, 248, 29.9, false, false, 0,
       DATA_END_AS_COUNTED, 29.92},
      {"fixed range three frames short", Range(20, 30, false), 250, 247, std::nullopt, false, false, 0, DATA_END_SHORT,
       29.88},
      {"fixed range, a cut file", Range(20, 30, false), 250, 100, 24.5, false, false, 0, DATA_END_SHORT, 24.5},
      {"fixed range, the sector placed past the range's end", Range(20, 30, false), 250, 100, 45.0, false, false, 0,
       DATA_END_SHORT, 30.0},
      {"fixed range ending at the title's end", Range(20, 30, false), 250, 200, 28.0, true, false, 0,
       DATA_END_AS_COUNTED, 28.0},
      {"fixed range, damage skipped up to the title's end", Range(20, 30, false), 250, 200, 30.0, true, false, 40,
       DATA_END_RETOTAL, 30.0},
      {"fixed range, damage skipped and the data cut", Range(20, 30, false), 250, 100, 24.0, false, false, 40,
       DATA_END_SHORT, 24.0},
      {"fixed range, stopped", Range(20, 30, false), 250, 100, 24.0, false, true, 0, DATA_END_AS_COUNTED, 24.0},
      {"to the end, stopped", Range(0, 60, true), 1500, 750, 30.0, false, true, 0, DATA_END_RETOTAL, 30.0},
  };
  for (const DataEndCase& c : cases) {
    SCOPED_TRACE(c.what);
    _DATA_END end;
    end.Range = c.range;
    end.RangeFrames = c.range_frames;
    end.FramesWritten = c.written;
    // Every row runs at 25 frames a second, so the frame counts in the table (a 10 s range is 250
    // frames) and the ended times hold.
    end.FrameRate = 25;
    end.SectorTime = c.sector_time;
    end.TitleEndReached = c.title_end_reached;
    end.StopRequested = c.stop_requested;
    end.SkippedSectors = c.skipped;
    const _DATA_END_JUDGEMENT judged = JudgeDataEnd(end);
    EXPECT_EQ(judged.Verdict, c.verdict);
    // The end times come from divisions of frame counts, so they are compared within a tolerance,
    // not exactly.
    EXPECT_NEAR(judged.EndedAt, c.ended_at, 1e-9);
  }
}

// At 23.976, ten seconds hold 239.76 pictures. A range to the end measures from that value: 238
// written is 1.76 short and retotals, while 237 is 2.76 short. A fixed range measures from
// RangeFrames, 239: 237 is 2 short, 236 is 3.
TEST(JudgeDataEnd, TheSlackIsTwoPicturesAtTheOutputRate) {
  // NTSC film: 10 s are 239.76 pictures; a range to the end that wrote
  // 238 came within 2 of its end, one that wrote 237 did not.
  _DATA_END end;
  end.Range = Range(0, 10, true);
  end.RangeFrames = 239;
  end.FrameRate = 23.976;
  end.FramesWritten = 238;
  EXPECT_EQ(JudgeDataEnd(end).Verdict, DATA_END_RETOTAL);
  end.FramesWritten = 237;
  EXPECT_EQ(JudgeDataEnd(end).Verdict, DATA_END_SHORT);
  // A fixed range counts in frames: 2 short is the rounding, 3 is not.
  end.Range = Range(0, 10, false);
  end.FramesWritten = 237;
  EXPECT_EQ(JudgeDataEnd(end).Verdict, DATA_END_AS_COUNTED);
  end.FramesWritten = 236;
  EXPECT_EQ(JudgeDataEnd(end).Verdict, DATA_END_SHORT);
}

// One call of FinishedText: the conversion's counts, the facts of how it finished, and the exact
// text expected.
struct TextCase {
  const char* what;
  _CONVERT_OUTCOME counts;
  _FINISH_FACTS facts;
  std::string text;
};

// The shortfalls are given by count; DataEndedAt 75 and DataWantedTo 3725 show in the text as
// 00:01:15 of 01:02:05.
_CONVERT_OUTCOME Counts(int32_t damage, int32_t missing, int32_t skipped_ranges, int32_t short_ranges,
                        bool audio_undecodable = false) {
  // The first range cut short was to end at 1:02:05; its data ended at 1:15.
  return {.Text = {},
          .WrittenTo = {},
          .DamageSkipped = damage,
          .DataMissing = missing,
          .RangesSkipped = skipped_ranges,
          .RangesShort = short_ranges,
          .AudioUndecodable = audio_undecodable,
          .DataEndedAt = 75,
          .DataWantedTo = 3725};
}

// The target is always /films/movie.mpg, and the stop text is StopText(90, 600), which reads
// "Stopped at 00:01:30 of 00:10:00".
_FINISH_FACTS Facts(bool stopped, bool replaced_target = false, bool replaced_newcomer = false,
                    const std::string& kept_as = "", const std::string& warning = "") {
  return {.Stopped = stopped,
          .StopText = StopText(90, 600),
          .ReplacedTarget = replaced_target,
          .ReplacedNewcomer = replaced_newcomer,
          .Warning = warning,
          .Target = "/films/movie.mpg",
          .KeptAs = kept_as};
}

// The expected texts fix the clauses and their order. A stopped run names only skipped and missing
// sectors, never the unreached clips, the ended data or the silent audio. Replacing the target's
// own file adds a clause only when stopped. A warning comes before the kept-beside clause.
TEST(FinishedText, SaysHowItEndedAndWhatBecameOfTheFiles) {
  const std::vector<TextCase> cases = {
      {"done", Counts(0, 0, 0, 0), Facts(false), "Convert complete"},
      {"done with every shortfall", Counts(12, 3, 2, 1, true), Facts(false),
       "Convert complete; unreadable data skipped: 12 sectors; data missing from the VOB files skipped: 3 sectors; "
       "2 clip(s) could not be reached; the source's data ended at 00:01:15 of 01:02:05; the audio track's format "
       "cannot be decoded: its sound is silent"},
      {"done over the file that was there", Counts(0, 0, 0, 0), Facts(false, true), "Convert complete"},
      {"stopped", Counts(0, 0, 0, 0), Facts(true), "Stopped at 00:01:30 of 00:10:00"},
      {"stopped with damage (the clips not reached are not said)", Counts(12, 3, 2, 1, true), Facts(true),
       "Stopped at 00:01:30 of 00:10:00; unreadable data skipped: 12 sectors; data missing from the VOB files "
       "skipped: 3 sectors"},
      {"stopped, the part replaced the file there", Counts(0, 0, 0, 0), Facts(true, true),
       "Stopped at 00:01:30 of 00:10:00; the part converted replaced /films/movie.mpg"},
      {"stopped, the part replaced a newcomer", Counts(0, 0, 0, 0), Facts(true, true, true),
       "Stopped at 00:01:30 of 00:10:00; /films/movie.mpg, which appeared during the conversion, was replaced"},
      {"done, replaced a newcomer", Counts(0, 0, 0, 0), Facts(false, true, true),
       "Convert complete; /films/movie.mpg, which appeared during the conversion, was replaced"},
      {"done, kept beside a newcomer", Counts(4, 0, 0, 0), Facts(false, false, false, "/films/movie_1.mpg"),
       "Convert complete; unreadable data skipped: 4 sectors; /films/movie.mpg appeared during the conversion and "
       "was kept, the output was saved as /films/movie_1.mpg"},
      {"done with a warning, kept beside", Counts(0, 0, 0, 0),
       Facts(false, false, false, "/films/movie_2.mpg",
             "/films/movie_2.mpg was written, but its folder was not synced"),
       "Convert complete; /films/movie_2.mpg was written, but its folder was not synced; /films/movie.mpg appeared "
       "during the conversion and was kept, the output was saved as /films/movie_2.mpg"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FinishedText(c.counts, c.facts), c.text);
  }
}

// Seconds are truncated (65.9 shows as 00:01:05), and the planned time is raised to the converted
// time when smaller, so 125 of 120 reads 00:02:05 of 00:02:05.
TEST(StopText, NeverSaysLessPlannedThanConverted) {
  EXPECT_EQ(StopText(0, 0), "Stopped at 00:00:00 of 00:00:00");
  EXPECT_EQ(StopText(65.9, 3600), "Stopped at 00:01:05 of 01:00:00");
  // A range to the end of the title writes past the time its clip planned.
  EXPECT_EQ(StopText(125, 120), "Stopped at 00:02:05 of 00:02:05");
}

// The volume is a factor in 256ths. Results round halves upward: 3 at half is 1.5, which gives 2,
// and -3 gives -1. At 300, 1000 becomes 1171.875, which gives 1172. Results are held within
// [-32768, 32767].
TEST(ScaleVolume, RoundsAndHoldsToSixteenBits) {
  struct Case {
    const char* what;
    int32_t volume;
    std::vector<int16_t> in, out;
  };
  const std::vector<Case> cases = {
      {"256 leaves the sound as it is", 256, {-32768, -1, 0, 1, 32767}, {-32768, -1, 0, 1, 32767}},
      {"half, rounded", 128, {-32768, -3, -1, 0, 1, 3, 32767}, {-16384, -1, 0, 0, 1, 2, 16384}},
      {"double, held at both ends",
       512,
       {-32768, -16385, -16384, 100, 16383, 16384, 32767},
       {-32768, -32768, -32768, 200, 32766, 32767, 32767}},
      {"silent", 0, {-32768, 5, 32767}, {0, 0, 0}},
      {"a little louder", 300, {1000, -1000}, {1172, -1172}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int16_t> pcm = c.in;
    ScaleVolume(pcm.data(), static_cast<int32_t>(pcm.size()), c.volume);
    EXPECT_EQ(pcm, c.out);
  }
  // No samples, or none given: nothing to touch.
  ScaleVolume(nullptr, 4, 512);
  int16_t one = 7;
  ScaleVolume(&one, 0, 512);
  EXPECT_EQ(one, 7);
}

// The number goes before the last dot of the final path part only. Dots in folder names are
// ignored, a leading dot of a hidden name is not an extension, and a trailing dot keeps its empty
// extension.
TEST(NumberedName, TheNumberGoesBeforeTheExtension) {
  struct Case {
    const char* target;
    int n;
    const char* name;
  };
  const std::vector<Case> cases = {
      {"/films/movie.mpg", 1, "/films/movie_1.mpg"},
      {"/films/movie", 2, "/films/movie_2"},
      {"/films/movie.part.avi", 3, "/films/movie.part_3.avi"},
      {"/films.2024/movie", 1, "/films.2024/movie_1"},
      {"/films.2024/movie.mpg", 10000, "/films.2024/movie_10000.mpg"},
      {"/films/.movie", 1, "/films/.movie_1"},
      {"/films/.movie.mpg", 1, "/films/.movie_1.mpg"},
      {".movie", 1, ".movie_1"},
      {"movie.mpg", 1, "movie_1.mpg"},
      {"/films/movie.", 1, "/films/movie_1."},
  };
  // The target is streamed on failure so that each row shows which name went wrong.
  for (const Case& c : cases) EXPECT_EQ(NumberedName(c.target, c.n), c.name) << c.target;
}

}  // namespace
