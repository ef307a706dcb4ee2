// Test material for damaged sources: a small DVD title set whose every
// picture carries its own number, made at test time (cached in the build
// tree), with helpers to read the numbers back, find the title's VOBUs and
// damage copies of the files.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace sylvo_test {

// Pictures of the damage title, and of each of its GOPs (one GOP per VOBU,
// closed, shown in the order I B B P B B P B B P B P).
constexpr int kDamagePictures = 180;
constexpr int kDamageGop = 12;

// The damage title set: one NTSC title of 180 pictures (6.006 s) at 352x240,
// MPEG-2 with closed GOPs of 12 at about 4 Mb/s, AC-3 2.0 192 kb/s 48 kHz
// (lang en, 500/1000 Hz), four cells at the chapters 0, 1.5, 3 and 4.5 s.
// Each picture's top 32 rows are a bar code of its number 0-179: eight
// boxes of 44 x 32, box i white when bit i is set, black otherwise.
// folder/VIDEO_TS and folder/damage.iso (a UDF image of it). Returns the
// folder, or "" (with a test failure) when a tool failed.
std::string DamageTitleSet();

// Further titles whose pictures carry their numbers in the same bar code:
// PAL, 150 pictures of 352x288 at 25 fps (6 s); FILM, 96 pictures of
// 352x480 at 24000/1001 coded for 3:2 pulldown (repeat_first_field, shown
// at 30000/1001; 4.004 s); INTERLACED, 120 NTSC frames of 352x240 coded
// interlaced, top field first, whose fields carry the numbers 0-239 in
// display order (a frame's top field the even number). Each is one title
// of one cell with AC-3 2.0 48 kHz (lang en). Returns the folder that
// holds VIDEO_TS, or "" (with a test failure) when a tool failed.
enum NumberedTitle { NUMBERED_PAL, NUMBERED_FILM, NUMBERED_INTERLACED };
std::string NumberedTitleSet(NumberedTitle kind);

// One of the numbered titles (the damage title's undamaged original among
// them) as the tests that follow its pictures take it.
struct NumberedTitleFacts {
  const char* what;
  std::string folder;  // holds VIDEO_TS; "" when it could not be made
  int pictures;        // source pictures (film: coded pictures)
  int height;          // picture height (352 wide; the bar code in its top 32 rows)
  bool fields;         // numbered per field: a frame's number is its top field's / 2
};
NumberedTitleFacts NumberedNtsc();
NumberedTitleFacts NumberedPal();
NumberedTitleFacts NumberedFilm();
NumberedTitleFacts NumberedInterlaced();

// The number a picture's bar code carries (luma plane of the given width,
// at least 32 rows), or -1 when a box is neither clearly black nor white.
int ReadPictureNumber(const uint8_t* luma, int32_t width);

// Sectors of a VOB at which a navigation pack (a VOBU) begins.
std::vector<int32_t> NavPackSectors(const std::vector<uint8_t>& vob);

// Where each picture of a VOB's video stream lies, in the order it is coded
// (read from the packs and start codes alone, as an independent reference):
// its number in the title (GOP count x kDamageGop + temporal reference), its
// coding type (1 I, 2 P, 3 B) and the sectors holding its data (in
// order), from the sequence or GOP header before it (when it has one) up to
// its last byte that is no zero stuffing before the next picture's data.
struct PictureData {
  int number = -1;
  int type = 0;
  std::vector<int32_t> sectors;
};
std::vector<PictureData> PictureSectors(const std::vector<uint8_t>& vob);

// The packets of each sector of a VOB, read from its pack headers: the
// stream id of each (for private stream 1 the sub-stream id that follows its
// header instead), in order; empty for a sector that is no pack.
std::vector<std::vector<uint8_t>> SectorStreams(const std::vector<uint8_t>& vob);

// The pictures a stretch of sectors [first, first + count) that cannot be
// read may cost: from the first picture (in coding order) whose data lies in
// it up to the next I picture whose data begins after it.
std::set<int> PicturesLostTo(const std::vector<PictureData>& pictures, int32_t first, int32_t count);

// The picture numbers of an output file of a numbered title of 352 samples'
// width, frame by frame, from ffmpeg's decode of its top rows (scaled to that
// width); -1 for a frame that carries none.
std::vector<int> OutputPictureNumbers(const std::string& file);

// Every picture from `first` to `last` is in the output, in order and once,
// but those in `lost` (which may be missing); test failures otherwise.
void ExpectEveryPictureBut(const std::vector<int>& numbers, int first, int last, const std::set<int>& lost);

// Overwrites sectors [first, first + count) of a file with zeros.
bool ZeroSectors(const std::string& path, int64_t first, int64_t count);

// A copy of the title set folder (VIDEO_TS and the image) in a fresh scratch
// folder of that name; the copy's folder, or "" on failure.
std::string CopyDamageTitleSet(const std::string& name);

}  // namespace sylvo_test
