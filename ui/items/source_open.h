// Putting an item's source into the engine: the one way the item maker, the
// clip session (and with it the batch) and the tests read a title set or a
// plain file into the engine's title list and open a decode session on it.
// No widgets; runs on the thread that owns the engine (the UI thread).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/settings_records.h"

// What opening a source achieved, step by step.
struct SourceOpenResult {
  bool listed = false;     // the engine's title list was rebuilt from the source
  bool has_files = false;  // the engine's file list is not empty (a title set's VOB files were found)
  int32_t loaded = 0;      // dec_open's result: nonzero while the session is open
};

// Rebuilds the engine's title list from a source: a title set's IFO file
// (is_ifo; IfoPath := path) or one plain MPEG/VOB file (IfoPath emptied),
// with the record's drive, source-mode and film switches. A source inside a
// disc image is read through the image. False when the source cannot be
// read or a plain file holds no MPEG video; the user has then been told why
// (unless the scan was stopped).
bool ReadSourceTitles(const std::string& path, bool is_ifo, _SOURCE_SETTINGS* settings);

// The files the engine reads for a source: a title set's VOB files beside
// its IFO file, or the plain file itself.
std::vector<std::string> SourceFiles(const std::string& path, bool is_ifo, const _SOURCE_SETTINGS& settings);

// The stream numbers of the chosen audio and subtitle tracks of the record's
// title in src_titles: AudioStream 0, AudioFormat -1 and no subpicture
// stream when the title or the track does not exist.
void ResolveTitleStreams(_SOURCE_SETTINGS* settings);

// Opens a decode session (dec_open) with the fields of one source settings
// record, in the order of dec_open's arguments; the engine's answers (frame
// rate, chroma format, width, height) land in the record. Returns dec_open's
// result (1 open, 0 failed, also for a record whose file count does not
// match its file list).
int32_t OpenDecodeSession(_SOURCE_SETTINGS* settings);

// Gives the record the files, resolves the streams of its title and opens
// a session in the decode mode (DEC_MODE_AV for a clip window); an empty
// file list opens nothing.
SourceOpenResult OpenSourceSession(const std::vector<std::string>& files, _SOURCE_SETTINGS* settings,
                                   int32_t decode_mode);

// The whole open of a source: its title list, its files, its session.
// Stops after the step that failed (see SourceOpenResult).
SourceOpenResult OpenSourceIntoEngine(const std::string& path, bool is_ifo, _SOURCE_SETTINGS* settings,
                                      int32_t decode_mode);
