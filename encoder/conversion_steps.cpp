#include "encoder/conversion_steps.h"

#include <algorithm>
#include <cstdio>

#include "common/clock_text.h"

namespace {

// Frames a range may come short of its end at the end of the data: the
// rounding of its last picture to the output rate.
constexpr int kLastPictureSlack = 2;

}  // namespace

std::string NumberedName(const std::string& target, int n) {
  const size_t slash = target.rfind('/');
  const size_t point = target.rfind('.');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const bool has_extension = point != std::string::npos && point > name_start;
  const std::string stem = has_extension ? target.substr(0, point) : target;
  return stem + "_" + std::to_string(n) + (has_extension ? target.substr(point) : "");
}

void ScaleVolume(int16_t* pcm, int32_t values, int32_t volume) {
  if (values <= 0 || pcm == nullptr || volume == 256) return;
  for (int32_t i = 0; i < values; ++i) {
    const int32_t s = (pcm[i] * volume + 128) >> 8;
    pcm[i] = static_cast<int16_t>(std::clamp(s, -32768, 32767));
  }
}

std::string Shortfalls(const _CONVERT_OUTCOME& o) {
  std::string text;
  char line[256];
  if (o.DamageSkipped > 0) {
    std::snprintf(line, sizeof line, "; unreadable data skipped: %d sectors", o.DamageSkipped);
    text += line;
  }
  if (o.DataMissing > 0) {
    std::snprintf(line, sizeof line, "; data missing from the VOB files skipped: %d sectors", o.DataMissing);
    text += line;
  }
  if (o.RangesSkipped > 0) {
    std::snprintf(line, sizeof line, "; %d clip(s) could not be reached", o.RangesSkipped);
    text += line;
  }
  if (o.RangesShort > 0)
    text += "; the source's data ended at " + ClockText(o.DataEndedAt) + " of " + ClockText(o.DataWantedTo);
  if (o.AudioUndecodable) text += "; the audio track's format cannot be decoded: its sound is silent";
  return text;
}

std::string StopText(double converted, double planned) {
  return "Stopped at " + ClockText(converted) + " of " + ClockText(std::max(planned, converted));
}

_DATA_END_JUDGEMENT JudgeDataEnd(const _DATA_END& end) {
  const ClipRange& range = end.Range;
  // Where the data ended on the title's time line: no earlier than the
  // frames written from the range's start reach, and no earlier than the
  // clip window places the sector where it ended.
  _DATA_END_JUDGEMENT judged;
  judged.EndedAt = range.Start + end.FramesWritten / end.FrameRate;
  if (end.SectorTime) judged.EndedAt = std::max(judged.EndedAt, *end.SectorTime);
  judged.EndedAt = std::min(judged.EndedAt, range.End);
  const bool short_of_range = range.ToEnd ? judged.EndedAt + kLastPictureSlack / end.FrameRate < range.End
                                          : end.FramesWritten + kLastPictureSlack < end.RangeFrames;
  if (!end.TitleEndReached && short_of_range && !end.StopRequested) judged.Verdict = DATA_END_SHORT;
  else if (range.ToEnd || end.SkippedSectors > 0) judged.Verdict = DATA_END_RETOTAL;
  return judged;
}

std::string FinishedText(const _CONVERT_OUTCOME& counts, const _FINISH_FACTS& facts) {
  std::string text;
  if (!facts.Stopped) {
    text = "Convert complete" + Shortfalls(counts);
  } else {
    text = facts.StopText;
    // A stop says what was skipped on the way, not what it cut short.
    _CONVERT_OUTCOME damage;
    damage.DamageSkipped = counts.DamageSkipped;
    damage.DataMissing = counts.DataMissing;
    text += Shortfalls(damage);
    if (facts.ReplacedTarget && !facts.ReplacedNewcomer) text += "; the part converted replaced " + facts.Target;
  }
  if (!facts.Warning.empty()) text += "; " + facts.Warning;
  if (facts.ReplacedNewcomer) text += "; " + facts.Target + ", which appeared during the conversion, was replaced";
  if (!facts.KeptAs.empty())
    text +=
        "; " + facts.Target + " appeared during the conversion and was kept, the output was saved as " + facts.KeptAs;
  return text;
}
