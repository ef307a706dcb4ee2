// The plain MPEG file scan: builds a title for program-stream, system-stream
// or elementary video files that have no IFO file. The stream decoder reads
// each file in scan mode (pictures counted, frame rate from the first
// sequence header, audio and subpicture streams listed:
// engine/decoder/scan.h); this module builds the title those readings fill.
// Runs on the thread that opens sources; replaces src_titles.
#pragma once
#include <cstdint>

// scan_files_to_title, the scan itself, is offered by the stream decoder.
#include "engine/decoder/scan.h"

// A fresh src_titles of one zero-filled plain-file title with cell_count
// cells; false when memory runs out.
bool scan_make_title(int32_t cell_count);
// Fills cell index (0-based, one per file) of that title: its sectors follow
// first_sector, it lasts seconds (its pictures over its frame rate) and is
// chapter index.
void scan_set_cell(int32_t index, int64_t first_sector, int32_t sectors, double seconds);
// Completes the title: caption with the total duration in whole seconds,
// the audio and subpicture slots the demultiplexer did not name, the palette.
void scan_finish_title(double total_seconds);
// Frees the partly built list, and with it the stream captions named so far.
void scan_drop_title();
