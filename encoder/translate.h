// Translation of the option record into the settings of today's codec
// library. One table names, for every record field and every named codec
// option the program knows (the 2006 names the wizard stores), the option
// that carries it now, or none when the library dropped it. A conversion
// builds one AVDictionary per stream from the record afresh with
// opt_translate_video / opt_translate_audio and hands it to avcodec_open2.
#pragma once
#include <cstdint>
#include <string>

#include "encoder/options.h"

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;

// What a translation row comes from.
enum _OPT_SOURCE : int32_t {
  OPT_FROM_VIDEO_FIELD = 0,  // a field of the record, for the video encoder
  OPT_FROM_AUDIO_FIELD = 1,  // a field of the record, for the audio encoder
  OPT_FROM_NAMED = 2,        // a named option of the codec option list
};

struct _OPT_TRANSLATION {
  const char* old_name;  // record field or 2006 option name
  _OPT_SOURCE source;    // where the value comes from
  const char* new_name;  // today's option; null when gone
  // Value given to the option: a constant ("+aic" for a flag bit, "1" for a
  // switch) or null for the named option's own value. Ignored for fields.
  const char* new_value;
  // For fields: the option's value as text, or "" to leave the codec's own
  // value. Null for named options.
  std::string (*field_value)(const _ENC_OPTIONS& opt);
};

// The table, ended by a row whose old_name is null.
extern const _OPT_TRANSLATION opt_translations[];

// The row of a named codec option (old_name of a row from OPT_FROM_NAMED),
// null when the name is not in the table.
const _OPT_TRANSLATION* opt_find_translation(const char* name);

// True when name is a codec option the program can apply: a named row with a
// modern option, or an option of the codec library's generic encoder table or
// of the private table of an encoder the profiles name.
bool opt_codec_option_known(const char* name);

// The encoders the profiles and option pages name, by encoder name
// ("mp3" and "vorbis" resolved to the encoders that code them).
extern const char* const opt_profile_encoders[];

// Fills dict with the video settings of the record for the given encoder:
// first the named codec options (translated, and kept only where the encoder
// has the option flagged for video encoding), then the record's fields, so a
// field wins over a named option setting the same thing. Flag bits collect
// into one "+a+b" value per flag option. Also gives ctx its own copies of the
// quantiser matrices parsed into the record. Options the encoder does not
// have are left out and logged. Returns 0, or a negative AVERROR.
int opt_translate_video(const _ENC_OPTIONS* opt, const AVCodec* codec, AVCodecContext* ctx, AVDictionary** dict);
// The same for the audio encoder (options flagged for audio encoding).
int opt_translate_audio(const _ENC_OPTIONS* opt, const AVCodec* codec, AVDictionary** dict);

// The pixel format for the video encoder: the record's (by name) when the
// encoder takes it, else the encoder's first listed one (the record's when
// the encoder lists none; yuv420p when the record names none either).
int32_t opt_video_pix_fmt(const _ENC_OPTIONS* opt, const AVCodec* codec);
