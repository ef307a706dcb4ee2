// Parsers that fill option record fields from text, and the target presets
// ("pal-vcd", "ntsc-svcd", "film-dvd", "dv" ...). A parser never shows
// anything: a refused text sets error_flag and error_text and leaves the
// fields it would have set as they were. No parser clears an earlier error;
// callers clear it with opt_clear_error before a parse they test.
#pragma once
#include <cstdint>

#include "encoder/options.h"

// Kind of codec opt_set_codec looks for.
enum _OPT_CODEC_KIND : int32_t { OPT_CODEC_VIDEO = 0, OPT_CODEC_AUDIO = 1 };

// Norms of the target presets.
enum _OPT_NORM : int32_t { OPT_NORM_PAL = 0, OPT_NORM_NTSC = 1, OPT_NORM_FILM = 2 };

// "copy" sets *copy_flag; else the encoder of that name and kind (or of the
// codec that name describes: "mp3" -> libmp3lame) gives *codec_id.
void opt_set_codec(_ENC_OPTIONS* opt, int32_t* copy_flag, int32_t* codec_id, _OPT_CODEC_KIND kind, const char* name);
void opt_set_video_codec(_ENC_OPTIONS* opt, const char* name);
void opt_set_audio_codec(_ENC_OPTIONS* opt, const char* name);
// out_format from a muxer name ("pgmyuv" means image2 with pgm_yuv_mode).
void opt_set_format(_ENC_OPTIONS* opt, const char* name);
// frame_width, frame_height from "WxH" or a size abbreviation ("vga", ...).
void opt_set_frame_size(_ENC_OPTIONS* opt, const char* text);
// frame_rate, frame_rate_base from "25", "30000/1001", "ntsc", "29.97", ...
void opt_set_frame_rate(_ENC_OPTIONS* opt, const char* text);
// gop_size := the decimal value of the text (0 for no digits).
void opt_set_gop_size(_ENC_OPTIONS* opt, const char* text);
// frame_aspect from "x:y" or a decimal number.
void opt_set_aspect(_ENC_OPTIONS* opt, const char* text);
// start_time, duration (microseconds) from "[-][HH:]MM:SS[.m...]" or seconds.
void opt_set_start_time(_ENC_OPTIONS* opt, const char* text);
void opt_set_duration(_ENC_OPTIONS* opt, const char* text);
// timestamp (seconds since 1970) from a date "[YYYY-MM-DD[T| ]]HH:MM:SS[Z]" or "now".
void opt_set_timestamp(_ENC_OPTIONS* opt, const char* text);
// Fills a quantiser matrix from 64 comma-separated coefficients, each 1..255;
// returns 0, or -1 after reporting the error (the matrix may then be partly
// written: callers drop it).
int32_t opt_parse_matrix(_ENC_OPTIONS* opt, uint16_t* matrix, const char* text);
// 1 and the four integers of a text "a;b;c;d"; 0 (outputs untouched) when
// the text does not hold three ";".
int32_t opt_parse_four_ints(const char* text, int32_t* a, int32_t* b, int32_t* c, int32_t* d);
// Pad bands from "left;top;right;bottom": each even, 0 or more, and no band
// pair wider than the picture; refused texts report "Invalidate Pad value!".
void opt_set_pad(_ENC_OPTIONS* opt, const char* text);
// Crop bands from "left;top;right;bottom": each even, 0 or more, and leaving
// at least 2 x 2 of a source picture of source_width x source_height (the
// output frame size when either is 0 or less); refused texts report
// "Invalidate Crop value!".
void opt_set_crop(_ENC_OPTIONS* opt, const char* text, int32_t source_width, int32_t source_height);
// Applies a target preset ("vcd", "svcd", "dvd", "dv", optionally prefixed
// with "pal-", "ntsc-" or "film-").
void opt_set_target(_ENC_OPTIONS* opt, const char* text);
