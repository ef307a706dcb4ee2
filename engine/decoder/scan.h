// The plain MPEG file scan as the stream decoder runs it: each file is read
// in scan mode (pictures counted, frame rate and film detection from the
// first sequence header, audio and subpicture streams named by the
// demultiplexer) and the DVD source's plain-scan title (plain_scan.h) is
// filled from what was read.
// Runs on the thread that opens sources; replaces src_titles.
#pragma once
#include <cstdint>

// Builds src_titles as one title with one cell per file. 1 when built; 0
// when a file cannot be opened, has no sequence header, or the scan was
// cancelled (src_cancel). dec_mode is left as it was before the scan.
int32_t scan_files_to_title(int32_t file_count, const char* const* file_names, int32_t drive_access,
                            int32_t source_mode, int32_t detect_film, int32_t force_film);
