// The encoder option record of one source item and its codec option list.
//
// _ENC_OPTIONS is a value type: copying it (opt_copy, opt_assign, or plain
// C++ copy) gives the copy its own texts, matrices and option list, and never
// the output files of a running conversion. No FFmpeg context lives in it:
// named codec options are kept as text and translated afresh into one
// AVDictionary per stream for every conversion (encoder/translate.h).
// A record is used by one thread at a time (the UI thread while items and the
// wizard edit it, the conversion worker while a conversion runs on it).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "common/array.h"

struct AVFormatContext;
struct AVOutputFormat;

// Slots of _ENC_OPTIONS::out_ctx.
constexpr int32_t OPT_MAX_OUTPUTS = 20;
// Size of the fixed text fields (error text, profile name, file names).
constexpr int32_t OPT_TEXT_SIZE = 1024;
// Size of an _OPT_BLOCK name or value, terminating zero included.
constexpr int32_t OPT_BLOCK_TEXT_SIZE = 50;
// Size of the pixel format name field.
constexpr int32_t OPT_PIX_FMT_SIZE = 32;
// "Leave the codec's own choice" for the quantiser biases.
constexpr int32_t OPT_QUANT_BIAS_NONE = 999999;
// audio_qscale at or below this value means no constant-quality audio.
constexpr float OPT_AUDIO_QSCALE_NONE = -99999.0f;

// One named codec option: name and value, zero-terminated and zero-filled;
// an empty value is a flag option without a value.
struct _OPT_BLOCK {
  char name[OPT_BLOCK_TEXT_SIZE];
  char value[OPT_BLOCK_TEXT_SIZE];
};

// A quantiser matrix in the codec's natural (zigzag-free) order.
using _OPT_MATRIX = std::array<uint16_t, 64>;

// The output files of a running conversion. They belong to the record they
// were opened in: a copy starts with none, an assignment keeps the target's
// own, and destroying the record closes them.
struct _ENC_OUTPUTS {
  AVFormatContext* out_ctx[OPT_MAX_OUTPUTS] = {};  // output files opened by the driver
  int32_t out_count = 0;                           // entries of out_ctx in use

  _ENC_OUTPUTS() = default;
  _ENC_OUTPUTS(const _ENC_OUTPUTS&) {}
  _ENC_OUTPUTS& operator=(const _ENC_OUTPUTS&) { return *this; }
  ~_ENC_OUTPUTS() { CloseOutputs(); }

  // Closes every open output file (its byte stream too) and frees its context.
  void CloseOutputs();
};

// Every encoder, muxer and conversion setting of one source item. The member
// initialisers are the defaults of opt_set_defaults.
struct _ENC_OPTIONS : _ENC_OUTPUTS {
  // --- Output file -----------------------------------------------------------
  const AVOutputFormat* out_format = nullptr;  // muxer chosen by name; null: guessed from output_file

  // --- Picture geometry ------------------------------------------------------
  int32_t frame_width = 0, frame_height = 0;  // picture size without pad bands; even
  float frame_aspect = 0.0f;                  // display aspect ratio; 0 = none given
  char pix_fmt[OPT_PIX_FMT_SIZE] = "";        // encoder pixel format by FFmpeg name; "" = encoder's first
  int32_t pad_top = 0, pad_bottom = 0, pad_left = 0, pad_right = 0;  // pad bands (rows, rows, columns, columns)
  int32_t pad_y = 0, pad_u = 0, pad_v = 0;  // pad colour in Y, Cb, Cr; derived from pad_color per conversion
  int32_t pad_color = 0;                    // pad colour as 0x00BBGGRR (red in the low byte)
  int32_t crop_top = 0, crop_bottom = 0, crop_left = 0, crop_right = 0;      // bands cut from the source picture
  int32_t max_frames[4] = {2147483647, 2147483647, 2147483647, 2147483647};  // [0]: video frames per stream
  int32_t frame_rate = 25, frame_rate_base = 1;                              // output rate frame_rate / frame_rate_base

  // --- Video rate control ----------------------------------------------------
  int32_t video_bitrate = 200000;              // bit/s
  int32_t video_bitrate_tolerance = 4000000;   // bit/s
  float video_qscale = 0.0f;                   // nonzero: constant quantiser
  int32_t qmin = 2, qmax = 31;                 // quantiser range
  int32_t lmin = 236, lmax = 3658;             // frame Lagrange range (quantiser x 118)
  int32_t mb_lmin = 236, mb_lmax = 3658;       // macroblock Lagrange range (quantiser x 118)
  int32_t max_qdiff = 3;                       // largest quantiser step between frames
  float qblur = 0.5f;                          // quantiser blur
  float qsquish = 0.0f;                        // 0 clips, 1 squishes into qmin..qmax
  float qcompress = 0.5f;                      // quantiser compression
  std::optional<_OPT_MATRIX> intra_matrix;     // parsed from intra_matrix_text per conversion; none = codec's
  std::string intra_matrix_text;               // 64 comma-separated coefficients; "" = none
  std::optional<_OPT_MATRIX> inter_matrix;     // parsed from inter_matrix_text per conversion
  std::string inter_matrix_text;               // as intra_matrix_text
  std::string rc_override;                     // "first,last,q" groups joined by "/"; "" = none
  std::string rc_eq = "tex^qComp";             // rate-control equation
  int32_t rc_buffer_size = 0;                  // decoder buffer size, bits
  float rc_buffer_aggressivity = 1.0f;         // fixed
  int32_t rc_max_rate = 0, rc_min_rate = 0;    // bit/s
  float rc_initial_cplx = 0.0f;                // initial complexity
  float b_qfactor = 1.25f, b_qoffset = 1.25f;  // B-picture quantiser factor and offset
  float i_qfactor = -0.8f, i_qoffset = 0.0f;   // I-picture quantiser factor and offset
  int32_t intra_quant_bias = OPT_QUANT_BIAS_NONE, inter_quant_bias = OPT_QUANT_BIAS_NONE;
  int32_t me_method = 5;  // motion search, 1 zero .. 5 epzs, 6 x1 (wizard numbering)

  // --- Video stream choices --------------------------------------------------
  int32_t video_disable = 0;                   // nonzero: no video stream
  int32_t video_codec_id = 0;                  // AVCodecID of the video encoder; 0 = muxer's default
  int32_t video_codec_tag = 0;                 // fixed
  int32_t same_quality = 0;                    // nonzero: constant quantiser with video_qscale
  int32_t b_frames = 0;                        // B frames between reference frames
  int32_t b_frame_strategy = 0;                // fixed; used together with b_frames
  int32_t pre_me = 0;                          // pre-pass motion estimation
  int32_t deinterlace = 0;                     // nonzero: deinterlace every picture
  int32_t workaround_bugs = 1;                 // fixed (acts only in decoders today)
  int32_t packet_size = 0;                     // fixed; nonzero: RTP payload size
  int32_t error_rate = 0;                      // fixed
  int32_t strict = 0;                          // fixed; standard compliance of both codecs
  int32_t top_field_first = -1;                // fixed; -1 = from the picture
  int32_t sc_threshold = 0;                    // scene change threshold
  int32_t me_threshold = 0, mb_threshold = 0;  // motion search thresholds
  int32_t intra_dc_precision = 8;              // bits; the codec gets the value - 8
  int32_t me_penalty_compensation = 256;       // motion search penalty compensation
  int32_t frame_skip_threshold = 0, frame_skip_factor = 0, frame_skip_exp = 0;
  int32_t output_loop = -1;  // fixed; muxer loop count
  int32_t gen_pts = 0;       // stored only
  int32_t gop_size = 12;     // pictures per group of pictures
  int32_t intra_only = 0;    // nonzero: every picture intra

  // --- Audio -----------------------------------------------------------------
  int32_t audio_sample_rate = 44100;           // Hz
  int32_t audio_bitrate = 64000;               // bit/s
  float audio_qscale = OPT_AUDIO_QSCALE_NONE;  // above -99999: constant quality
  int32_t audio_disable = 0;                   // nonzero: no audio stream
  int32_t audio_channels = 2;                  // output channels
  int32_t audio_codec_id = 0;                  // AVCodecID of the audio encoder; 0 = muxer's default
  int32_t audio_codec_tag = 0;                 // fixed

  // --- Muxer and file --------------------------------------------------------
  int32_t mux_rate = 0;                           // multiplex rate, bit/s
  int32_t mux_packet_size = 0;                    // packet size, bytes
  float mux_preload = 0.5f;                       // seconds
  float mux_max_delay = 0.7f;                     // fixed; seconds
  int64_t duration = 0;                           // stored only; microseconds
  int64_t start_time = 0;                         // stored only; microseconds
  int64_t timestamp = 0;                          // recording time, seconds since 1970
  int32_t overwrite = 0;                          // fixed
  std::string title, author, copyright, comment;  // metadata; "" = none

  // --- Encoding passes and streams -------------------------------------------
  int32_t calc_psnr = 0;                   // nonzero: the codec computes PSNR
  int32_t write_vstats = 0;                // fixed
  int32_t pass = 0;                        // 0 single, 1 first, 2 second pass
  std::string pass_log_prefix;             // fixed; "" = "ffmpeg2pass"
  int32_t audio_copy = 0, video_copy = 0;  // stream copy asked for by the name "copy"
  int32_t video_sync_method = 1;           // fixed
  int32_t audio_sync_method = 2;           // fixed
  int32_t video_global_header = 0;         // fixed; bit 0 forces global, bit 1 local headers
  int32_t audio_volume = 256;              // PCM volume in 1/256
  int32_t frame_hook_on = 0;               // fixed
  int32_t thread_count = 1;                // fixed; codec threads
  int32_t me_range = 0;                    // motion search range

  // --- Counters of the last conversion (zeroed before each) ------------------
  int64_t video_bytes = 0, audio_bytes = 0, extra_bytes = 0;
  int32_t frames_dup = 0, frames_drop = 0;
  int32_t file_size_limit = 0;  // stored only
  int32_t pgm_yuv_mode = 0;     // set by the muxer name "pgmyuv"

  // --- Named options, errors and names ---------------------------------------
  _Array<_OPT_BLOCK> codec_options{20};   // named codec options, in the order added
  int32_t video_out_buf_size = 262144;    // largest encoder picture budget of a conversion
  int32_t error_flag = 0;                 // 1 after a parser failure
  char error_text[OPT_TEXT_SIZE] = "";    // message of the last parser failure
  char profile_name[OPT_TEXT_SIZE] = "";  // output profile last applied
  char output_file[OPT_TEXT_SIZE] = "";   // full output file name
  char source_path[OPT_TEXT_SIZE] = "";   // source file; its base name names new outputs
  int32_t error_code = 0;                 // failure code of the last conversion set-up
};

// Resets the record to the defaults above (closing any open output first).
void opt_set_defaults(_ENC_OPTIONS* opt);
// Closes the open output files and drops the record's texts, matrices and
// option list (the plain fields stay as they are).
void opt_free(_ENC_OPTIONS* opt);
// As opt_free, but leaves open output files alone.
void opt_free_strings(_ENC_OPTIONS* opt);
// Closes every open output file (its byte stream too) and frees its context.
void opt_close_outputs(_ENC_OPTIONS* opt);
// Deep copy of source into target; target's own output files stay its own.
void opt_copy(_ENC_OPTIONS* target, const _ENC_OPTIONS* source);
// As opt_copy, but target keeps its own output_file and source_path.
void opt_assign(_ENC_OPTIONS* target, const _ENC_OPTIONS* source);
// The one way an output file name is set (by the wizard, the item menus,
// the item maker and the output name built for a profile): the name is
// taken whole when it fits output_file, at most OPT_TEXT_SIZE - 1 bytes. A
// longer name is refused, never cut (a cut name names another file, or one
// without its extension): the record keeps its name, error_flag is set and
// error_text says why. Null is the empty name. Returns 0, or -1 when refused.
int32_t opt_set_output_file(_ENC_OPTIONS* opt, const char* name);
// error_flag := 0, error_text := "".
void opt_clear_error(_ENC_OPTIONS* opt);
// Sets error_flag and replaces error_text with a printf-style message.
void opt_error(_ENC_OPTIONS* opt, const char* format, ...) __attribute__((format(printf, 2, 3)));

// --- The codec option list ------------------------------------------------
// Adds name with value (null: empty), replacing and moving to the end any
// block of that name. Names and values are cut to 49 characters.
void opt_add_codec_option(_ENC_OPTIONS* opt, const char* name, const char* value);
// 1 and the value (buffer of at least 50 characters) of the first block of
// that name; 0 when there is none.
int32_t opt_get_codec_option(const _ENC_OPTIONS* opt, const char* name, char* value);
// 1 when a block of that name exists.
int32_t opt_has_codec_option(const _ENC_OPTIONS* opt, const char* name);
// Removes the first block of that name; 1 when one was removed.
int32_t opt_remove_codec_option(_ENC_OPTIONS* opt, const char* name);
// Validates name against the translation table and the codec library's
// option tables and, when known, adds it to the list (so it is applied by
// every later conversion and shown by the wizard); 0 on success, -1 for an
// unknown name (the record is left unchanged).
int32_t opt_apply_codec_option(_ENC_OPTIONS* opt, const char* name, const char* value);
