// What the conversion driver works out from plain values: the name an
// output is kept under beside a taken target, the volume of the sound,
// the judgement of a range whose data ended, and the texts a conversion
// ends with. Kept apart from the driver's steps so that each can be
// checked without a conversion.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "encoder/clip_ranges.h"
#include "encoder/conversion_sink.h"

// target with "_n" before its extension: movie.mpg gives movie_1.mpg. A
// point that begins the file's name (a hidden file) or lies in a folder's
// name is no extension.
std::string NumberedName(const std::string& target, int n);

// Scales `values` samples by volume/256, rounded and held to 16 bits; 256
// (the sound as it is) leaves them untouched.
void ScaleVolume(int16_t* pcm, int32_t values, int32_t volume);

// What ended the frame loop early, said in the final text ("; ..." for
// each, "" for none).
std::string Shortfalls(const _CONVERT_OUTCOME& o);

// "Stopped at hh:mm:ss of hh:mm:ss": the time the frames written last, of
// the time the ranges were to convert (never less than the first).
std::string StopText(double converted, double planned);

// A range whose source data ended while its frames were read.
struct _DATA_END {
  ClipRange Range;                   // the range (its Start, End and ToEnd count)
  int32_t RangeFrames = 0;           // the frames it was to write (for a range to the end, an estimate)
  int32_t FramesWritten = 0;         // the frames it wrote before the data ended
  double FrameRate = 25;             // the output's frames per second
  std::optional<double> SectorTime;  // where the clip window places the sector the data ended at, if known
  bool TitleEndReached = false;      // the source read through the title's last sector
  bool StopRequested = false;        // the user stopped the conversion
  int32_t SkippedSectors = 0;        // sectors skipped from the range's seek on
};

enum DataEndVerdict : int32_t {
  DATA_END_SHORT,      // the data ended before the range: the source is cut short
  DATA_END_RETOTAL,    // the range wrote what the title holds: the totals follow the frames written
  DATA_END_AS_COUNTED  // the range ended where it was counted to: nothing changes
};

struct _DATA_END_JUDGEMENT {
  DataEndVerdict Verdict = DATA_END_AS_COUNTED;
  double EndedAt = 0;  // where on the title's time line the data ended (at most the range's end)
};

// Data that ends before the range does is missing when the source never
// got through the title's data (a cut file), beyond the rounding of the
// last picture. Data that ends at the title's end is the title's (its
// tables may promise a little more, and skipped damage cost pictures,
// whose count is said); so is the data of a range the user stopped.
_DATA_END_JUDGEMENT JudgeDataEnd(const _DATA_END& end);

// How a conversion that wrote its output ended.
struct _FINISH_FACTS {
  bool Stopped = false;           // the user stopped it: the file holds the part converted
  std::string StopText;           // StopText() of the run
  bool ReplacedTarget = false;    // the output took the target's name over a file there
  bool ReplacedNewcomer = false;  // ... over one that appeared while converting, as the user said
  std::string Warning;            // what the output's set-up warned of ("" for nothing)
  std::string Target;             // the output file's name
  std::string KeptAs;             // the free name the output was saved under beside a newcomer ("" for none)
};

// The final text: "Convert complete" with its shortfalls, or the stop's
// text with the damage skipped, then what became of the files. counts:
// the run's outcome (its damage, shortfalls and sound).
std::string FinishedText(const _CONVERT_OUTCOME& counts, const _FINISH_FACTS& facts);
