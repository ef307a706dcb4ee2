// The plain MPEG file scan as the stream decoder runs it: each file is read
// in scan mode (pictures counted, frame rate and film detection from the
// first sequence header, audio and subpicture streams named by the
// demultiplexer) and the DVD source's plain-scan title (plain_scan.h) is
// filled from what was read.
// Runs on the thread that opens sources; replaces src_titles.
#pragma once
#include <cstdint>

// scan_files_to_title, defined here, is declared with the engine's public
// calls.
#include "engine/engine.h"
