// Output profiles: the seven kinds of file a source item can become, each
// with its file extension, its preset over the option record and the set of
// wizard pages that edit it; and the output file name built from a profile.
#pragma once
#include <cstdint>
#include <string>

#include "encoder/options.h"

// The wizard pages a profile is edited with (the wizard maps each to its
// page filler).
enum _PROFILE_PAGES : int32_t {
  PROFILE_PAGES_VCD = 0,    // VCD and MPEG-1 pages
  PROFILE_PAGES_MPEG2 = 1,  // MPEG-2 and Super VideoCD pages
  PROFILE_PAGES_AVI = 2,    // AVI and DivX pages
  PROFILE_PAGES_MP3 = 3,    // MP3 pages
};

struct _OUTPUT_PROFILE {
  const char* Name;       // shown, and stored in profile_name; null ends the table
  const char* Extension;  // output file extension without the point
  void (*Preset)(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt);  // writes the profile's settings
  _PROFILE_PAGES PageFiller;                                          // wizard pages of this profile
};

// Number of profiles in the table (the end mark not counted).
constexpr int32_t OUTPUT_PROFILE_COUNT = 7;
// The seven profiles in menu order, then a record whose Name is null.
// Profile 0 (Video CD) is the default wherever no profile is selected.
extern const _OUTPUT_PROFILE opt_output_profiles[OUTPUT_PROFILE_COUNT + 1];

// The profile whose Name equals name ignoring case; null when none does.
const _OUTPUT_PROFILE* FindOutputProfile(const char* name);

// Presets: each does nothing for a null record; else it clears the parser
// error, sets codecs, muxer, picture and rate fields, resets the fields other
// presets set, and copies the profile's Name into profile_name.
void opt_preset_vcd(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt);
void opt_preset_mpeg1(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt);
void opt_preset_mpeg2(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt);
void opt_preset_svcd(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt);
void opt_preset_avi(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt);
void opt_preset_mp3(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt);

// Runs the profile's preset on the record, then opt_make_output_name; does
// nothing for a null profile, a profile without preset or a null record.
// When the profile's output name would not fit output_file the profile is
// refused: the record stays as it was, error_flag and error_text say why
// and -1 is returned; else 0.
int32_t opt_apply_profile(const _OUTPUT_PROFILE* profile, _ENC_OPTIONS* opt);

// Rebuilds output_file: the folder of the current output_file (the program's
// output folder when output_file is empty), "/", the base name of the current
// output_file (of source_path when empty) without its last extension, ".",
// the profile's extension. Set through opt_set_output_file: a name that does
// not fit is refused (output_file unchanged, -1 and the error text).
int32_t opt_make_output_name(_ENC_OPTIONS* opt, const _OUTPUT_PROFILE* profile);
// The name opt_make_output_name would set ("" for a null record or profile).
std::string opt_output_name_for(const _ENC_OPTIONS* opt, const _OUTPUT_PROFILE* profile);

// The program's output folder used for items without an output file. Set by
// the program's settings at start-up and when the user picks a folder; read
// on the UI thread only. Empty until set.
void opt_set_output_folder(const char* folder);
const char* opt_output_folder();
