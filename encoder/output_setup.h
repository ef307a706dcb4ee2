// Output set-up of a conversion: the derived fields of the option record,
// the output format context with its video and audio streams and their
// encoder contexts, the per-stream records (_OUT_STREAM) with the picture
// and audio paths, the pass statistics files, codec opening and the
// container header; and closing it all again. Runs on the conversion worker
// and reports through the record's error_code and a message text.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include "common/safe_write.h"
#include "encoder/options.h"

struct AVAudioFifo;
struct AVBufferPool;
struct AVCodecContext;
struct AVIOContext;
struct AVDictionary;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

// Set-up failure codes of _ENC_OPTIONS::error_code.
enum : int32_t {
  ENC_ERR_NO_OUTPUT_NAME = 1,  // output_file is empty
  ENC_ERR_NO_FORMAT = 2,       // no muxer chosen or guessed
  ENC_ERR_NEW_STREAM = 3,      // a stream cannot be added (also: stream copy asked for)
  ENC_ERR_RC_OVERRIDE = 4,     // rc_override does not parse
  ENC_ERR_NO_STREAM = 5,       // the output would have no stream
  ENC_ERR_FILE_NUMBER = 6,     // the muxer needs a numbered file name
  ENC_ERR_OPEN_FILE = 7,       // the output cannot be opened (or is an input or a pass log)
  ENC_ERR_MUX_PARAMETERS = 8,  // the muxer refuses its parameters
  ENC_ERR_LOG_FILE = 14,       // a pass statistics file cannot be opened
  ENC_ERR_LOG_BUFFER = 15,     // no memory for the second-pass statistics
  ENC_ERR_NO_CODEC = 16,       // no encoder for a stream's codec
  ENC_ERR_CODEC_OPEN = 17,     // a codec refuses to open
  ENC_ERR_HEADER = 22,         // the container header cannot be written
  ENC_ERR_RESAMPLER = 33,      // the audio resampler cannot be made
};

// One stream of the output file and the state of its path from the decoded
// frames to the encoder.
struct _OUT_STREAM {
  int32_t FileIndex = 0;                 // index into out_ctx (always 0)
  int32_t Index = 0;                     // index of the stream in the output file
  AVStream* Stream = nullptr;            // the output stream
  AVCodecContext* Codec = nullptr;       // its encoder context (owned here)
  AVDictionary* CodecOptions = nullptr;  // translated options for the codec open
  int32_t EncodingNeeded = 0;            // 1 once the stream's set-up succeeded
  int32_t FrameNumber = 0;               // pictures encoded so far (video)
  int64_t SyncOpts = 0;                  // next time stamp: codec time-base units (video), samples (audio)

  // Video: how a decoded picture of the set-up geometry reaches the encoder.
  int32_t VideoResample = 0;  // converted, cropped and scaled into PictTmp
  int32_t VideoCrop = 0;      // a view of the picture moved by the crop offsets
  int32_t VideoPad = 0;       // copied into PictTmp inside the pad bands
  int32_t CropTop = 0, CropLeft = 0, CropBottom = 0, CropRight = 0;
  int32_t PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
  int32_t PadY = 0, PadU = 128, PadV = 128;  // colour of the pad bands
  AVFrame* PictTmp = nullptr;                // a picture of the encoder's size and format
  SwsContext* ResampleContext = nullptr;     // the scaler (rebuilt when the input changes)
  int32_t ScalerInput[4] = {};               // width, height, format and row step it was made for
  // The decoded pictures' odd rows are the engine's field interpolation
  // (each the truncating average of the even rows beside it) with nothing
  // drawn over them since: a scale to half the height may read the even
  // rows alone. Set by the driver for each picture from the engine's answer
  // in its frame record.
  int32_t OddRowsInterpolated = 0;
  std::vector<uint8_t> ScalerRows;            // the rows the scaler reads, copied one after the other
  int32_t SourceWidth = 0, SourceHeight = 0;  // the decoded geometry the path was chosen for
  AVPixelFormat SourceFormat = AV_PIX_FMT_NONE;
  AVFrame* View = nullptr;  // the picture handed to the encoder when no copy is made
  // The planes PictTmp takes for each picture, in the encoder's own row
  // layout (see frame_output.cpp); made at the first picture.
  AVBufferPool* PicturePool = nullptr;
  int32_t PictureLinesize[4] = {};
  int32_t PictureOffset[4] = {};

  // Audio.
  int32_t AudioResample = 0;  // audio goes through the resampler
  SwrContext* AudioResampleContext = nullptr;
  AVAudioFifo* Fifo = nullptr;     // resampled audio waiting for a whole encoder frame
  std::vector<uint8_t> PadBuffer;  // silence + block when the first audio is padded
  uint8_t** Converted = nullptr;   // resampler output planes
  int32_t ConvertedCapacity = 0;   // samples the planes hold

  FILE* LogFile = nullptr;  // first-pass statistics file, else null
  // The first pass's statistics are written like every other file of the
  // program: into a temporary file beside LogName, which takes the name only
  // when the conversion completes (LogFile writes to it).
  sylvo_files::SafeWrite LogPart;
  std::string LogName;      // the statistics file written or read
  char* StatsIn = nullptr;  // second-pass statistics given to the codec
  // The statistics file the second pass read (device and inode), so that
  // only that file is removed once the pass is done.
  uint64_t StatsDevice = 0, StatsInode = 0;
  AVPacket* Packet = nullptr;  // reused for every packet received
};

// The output of one conversion: the streams and where the file is written.
struct _ENC_OUTPUT {
  std::vector<_OUT_STREAM*> Streams;  // in the order of the output file
  std::string Target;                 // the output file name asked for
  sylvo_files::SafeWrite Part;        // the temporary file written until the conversion succeeds
  bool ReplaceTarget = false;         // an existing target may be replaced (the user said so)
  AVIOContext* Io = nullptr;          // the muxer's byte stream over Part's file
  bool HeaderWritten = false;
  // The source's pictures, for the shape of an output the user left open:
  // their display aspect (width / height; 0 unknown) and the black level of
  // the bands they are letterboxed in.
  double SourceAspect = 0.0;
  int32_t SourceWidth = 0, SourceHeight = 0;  // the decoded size (0 unknown): what a crop cuts from
  int32_t BlackLevel = 16;
  std::string ErrorText;    // message of the last set-up failure
  std::string ErrorReason;  // the system's reason for it ("" when it has none)
  // What could not be done once the finished file was in place (its folder
  // not synced): "<target> was written, but ..."; "" when all went well.
  std::string Warning;
};

// Step 1 of every conversion: error_code 0, pad colour in Y/Cb/Cr, parsed
// quantiser matrices (a bad matrix text is ignored), counters zeroed.
void enc_prepare_options(_ENC_OPTIONS* opt);
// Pad colour of a 0x00BBGGRR colour value, integer BT.601 coefficients.
void enc_pad_colour(int32_t colour, int32_t* y, int32_t* u, int32_t* v);

// The temporary file of a conversion (sylvo_files::SafeWrite): hidden
// beside the target, opened and locked for as long as the conversion lives
// (so another conversion can tell it from the leftover of a killed one).
// Sets out->Part; returns 0 or the system's error number.
int enc_create_temporary(_ENC_OUTPUT* out, const std::string& target);
// Removes the temporary files that earlier conversions to target left behind
// (killed, crashed): those beside it whose lock can be taken. Files a live
// conversion holds stay. Returns how many were removed.
int32_t enc_remove_stale_temporaries(const std::string& target);
// Completes the output after the trailer: the muxer's last bytes written,
// the file synced to disk and renamed to the target (an existing target only
// with out->ReplaceTarget), every failure on the way reported (a short write
// is one). Returns 0 or a negative error, with out->ErrorReason; a failure
// after the rename returns 0 and is told in out->Warning. A target that
// another file took meanwhile gives AVERROR(EEXIST); when out->Part keeps its
// file then (KeepWhenTargetTaken), the output may be finished again,
// replacing or under another name (out->Part.Retarget).
int32_t enc_finish_output(_ENC_OUTPUT* out);
// Unlinks the temporary file unless the output was finished, and closes it
// (which releases its lock).
void enc_release_temporary(_ENC_OUTPUT* out);

// True when the two names are the same existing file (device and inode).
bool enc_same_file(const std::string& a, const std::string& b);
// True when target is one of the inputs or the file that holds one of them
// (the disc image of a title set read from an image), compared as files on
// disk (device and inode): any name or link of it counts.
bool enc_is_source_file(const std::string& target, const std::vector<std::string>& inputs);
// True when target names a file of the DVD title set whose IFO file is
// given: VIDEO_TS.IFO/BUP/VOB or VTS_nn_n.IFO/BUP/VOB in the IFO's folder.
// Names are compared in any case, the folder through the file system, and an
// existing target is also compared with every such file (hard and symbolic
// links).
bool enc_is_title_set_file(const std::string& target, const std::string& ifo_path);
// The pass statistics file of a stream, in the output file's folder; never
// cut short. Without a prefix it is hidden and carries the program's mark
// and the output's name: ".sylvo-pass-<hash of the output's name>-<index>.log",
// a name no file of the user's has, so the first pass never writes over one
// and the second pass of the same output finds it. With a prefix: "%s-%d.log".
std::string enc_pass_log_name(const _ENC_OPTIONS* opt, int32_t index);
// Removes the statistics files a completed second pass read (each only
// while its name still holds the file that was read).
void enc_remove_pass_logs(_ENC_OUTPUT* out);

// The output's picture as the record, the source's shape and the muxer make
// it: the frame the encoder is given, the aspect its samples are marked
// with, the source samples cut off and the bands around the picture inside
// the frame. The one place this is worked out: the output set-up makes the
// stream by it and the clip window's preview shows it.
//
// An aspect of the user's is used as given. Otherwise, when the source's
// shape is known (for a crop, also its decoded size), the picture keeps the
// shape of what the crop leaves of the source's picture, inside the user's
// bands in the pad colour: the frame is marked with the shape the output can
// carry nearest to that (4:3 for Video CD and Super Video CD, whose players
// show 4:3; the nearest aspect code for MPEG-1 and MPEG-2; exact for the
// others), and where that is more than a percent off, the picture is kept
// undistorted between further bands, black unless the user gave bands
// (black_level: the luma of black after the source's luma filter): even
// rows above and below a wider picture, even columns left and right of a
// narrower one. Without a known shape the samples are left unmarked (shown
// square).
struct _OUTPUT_GEOMETRY {
  int32_t Width = 0, Height = 0;  // the frame, pad bands included
  AVRational SampleAspect{0, 1};  // 0/1: unmarked
  double DisplayAspect = 0.0;     // the frame's width / height as shown (0: no frame)
  bool UserShaped = false;        // the user gave an aspect, pad or crop (the preview lays it out)
  int32_t CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;  // source samples cut off
  int32_t PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;      // bands inside the frame
  int32_t PadY = 16, PadU = 128, PadV = 128;                         // their colour
};
_OUTPUT_GEOMETRY enc_output_geometry(const _ENC_OPTIONS* opt, double source_aspect, int32_t source_width,
                                     int32_t source_height, int32_t black_level);

// Creates the output format context with its streams and opens the file:
// the muxer writes through out->Part's file when it is open, else to the
// target name itself. Muxer and codecs are chosen from the record and the
// target name. Sets and returns error_code (and out->ErrorText, with the
// system's reason in out->ErrorReason).
int32_t enc_open_output(_ENC_OPTIONS* opt, _ENC_OUTPUT* out);
// Adds the video / audio stream with its encoder context (called by
// enc_open_output). Set error_code on failure.
int32_t enc_new_video_stream(_ENC_OPTIONS* opt, _ENC_OUTPUT* out);
int32_t enc_new_audio_stream(_ENC_OPTIONS* opt, _ENC_OUTPUT* out);

// Chooses each stream's path for decoded pictures of source_width x
// source_height in source_format and 16-bit stereo 44.1 kHz PCM, opens the
// pass statistics files and the codecs, and writes the container header.
// Sets and returns error_code (and out->ErrorText and out->ErrorReason).
int32_t enc_setup_streams(_ENC_OPTIONS* opt, _ENC_OUTPUT* out, int32_t source_width, int32_t source_height,
                          AVPixelFormat source_format);

// Frees the stream records (codecs, scalers, resamplers, FIFOs, logs) and
// closes the output file and its context. The file is left as written (and
// the temporary file open and locked until enc_release_temporary).
void enc_close_output(_ENC_OPTIONS* opt, _ENC_OUTPUT* out);

// The message shown for a set-up failure code (formatted with out's names).
std::string enc_setup_error_text(const _ENC_OPTIONS* opt, int32_t code);
