// Making source items: reading a source into an item, the item's list texts
// and its old-style output name (finding the sources themselves is
// source_files). No widgets here: the main window calls these and shows the
// result.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/items/source_files.h"
#include "ui/items/vob_info.h"

struct _OUTPUT_PROFILE;

// The program's own folder, where old-style output names of sources on a
// disc go (set at start-up; empty means the current folder).
void SetProgramFolder(const std::string& folder);

// name, or when it names one of the inputs, the first of name_1, name_2, ...
// (before the extension) that names none.
std::string DistinctOutputName(const std::string& name, const std::vector<std::string>& inputs);

// The base of the names of a source's outputs: its file name without the
// last extension, after the image's name for a source inside a disc image
// ("disc_VTS_01_0").
std::string SourceBaseName(const std::string& source_path);

// The old-style output name: the source's folder (the program's folder for a
// source on a disc, the image's folder for one inside a disc image), its
// base name, extension. Never one of the inputs.
std::string MakeOutputName(const std::string& source_path, const std::string& extension,
                           const std::vector<std::string>& inputs);

// Every file an item reads: its source path and its file list.
std::vector<std::string> ItemInputs(const _VOB_INFO& item);

// Applies a profile to the item's option record (which rebuilds its output
// file name) and keeps the name off the item's inputs. Returns "" or why the
// profile was refused (its output name would not fit; the item is then
// unchanged).
std::string ApplyProfileToItem(_VOB_INFO* item, const _OUTPUT_PROFILE* profile);
// Rebuilds the output file name for the profile named in the record, when
// that profile exists; keeps the name off the item's inputs. Returns "" or
// why the name was refused (the item keeps its name).
std::string RebuildItemOutputName(_VOB_INFO* item);

// The engine's output rate (index into FrameRateTable) for an output written
// at the record's rate: the table's entry within 0.01 of it, -1 when none is.
int32_t EngineRateIndexFor(const _ENC_OPTIONS& opt);
// The engine hands out pictures at the rate the output is written at, so a
// conversion changes the rate once: the source settings take the option
// record's rate. For an output rate the table lacks, the engine keeps the
// source's own rate (SourceFrameRate, known once the source was opened) and
// the encoder's clock makes the one conversion; a source rate the table lacks
// too leaves the setting as it was.
void FollowOutputRate(_SOURCE_SETTINGS* source, const _ENC_OPTIONS& opt);
// A rate the user picks (index into FrameRateTable) is the engine's and the
// output's; an index outside the table changes nothing.
void SetItemFrameRate(_SOURCE_SETTINGS* source, _ENC_OPTIONS* opt, int32_t index);

// Reads a source into a new item. path is an IFO file (is_ifo) or a plain
// MPEG/VOB file. The templates are the main window's: their file list,
// IfoPath and session answers are rewritten, as every open does. profile
// null means the first profile. Returns null when the source cannot be
// read; the user has then been told why through the host hooks. When the
// output name would not fit the record (a very long output folder) the item
// is made without an output name, and the user is told that too.
std::unique_ptr<_VOB_INFO> MakeSourceItem(const std::string& path, bool is_ifo, _SOURCE_SETTINGS* source_template,
                                          const _CONVERT_SETTINGS& convert_template, const _OUTPUT_PROFILE* profile);

// The four texts of an item's list line.
struct ItemTexts {
  std::string caption;      // "DVD File name": file name, plus " (disc)" on a disc or " (image file)"
  std::string target;       // "Target": profile name
  std::string duration;     // "Duration": "N/A" or hh:mm:ss
  std::string destination;  // "Destination File name": output file name without its folder
};
ItemTexts MakeItemTexts(const _VOB_INFO& item);
// "N/A" for 0, else whole seconds as "%02d:%02d:%02d".
std::string FormatDuration(double seconds);
