// Video decoder test material and drivers: MPEG-1/2 elementary streams made
// with ffmpeg or mpeg2enc into a cache in the build tree, ffmpeg's decode of
// them as the reference, and a driver that decodes a stream through the
// decoder's elementary-stream path (memory input) into pictures taken from
// the picture store.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sylvo_test {

// Empties the picture store and puts the session back to its defaults for a
// video decoder driven directly: video mode, the given IDCT mode, MPEG-1
// until a sequence extension says otherwise.
void reset_video_decoder(int32_t idct_mode);

struct VideoPicture {
  int32_t width = 0, height = 0, chroma_width = 0, chroma_height = 0;
  std::vector<uint8_t> y, cb, cr;
  bool odd_rows_interpolated = false;  // the store's answer in the frame record
};

// One stream of the table: a file name in the cache and the shell command
// that makes it (OUT stands for the output path; the command runs in the
// cache folder).
struct VideoStreamRecipe {
  const char* name;
  const char* command;
  const char* pix_fmt;  // ffmpeg pixel format of the reference decode
};

// Folder of the cached streams (made on first use).
std::string video_cache_dir();
// Path of the recipe's stream, made when missing; empty when the tool failed
// (the reason goes to *error).
std::string video_stream(const VideoStreamRecipe& recipe, std::string* error);

// ffmpeg's decode of a stream, every decoded picture once, in display order,
// in the given pixel format (yuv420p or yuv422p). False when ffmpeg failed.
bool ffmpeg_decode(const std::string& path, const char* pix_fmt, int32_t width, int32_t height,
                   std::vector<VideoPicture>* pictures);

struct DecodeResult {
  bool opened = false;                 // a sequence header the decoder accepts, buffers made
  int32_t final_status = 0;            // dec_status when decoding ended
  int32_t width = 0, height = 0;       // horizontal_size, vertical_size
  std::vector<VideoPicture> pictures;  // display order, cropped to width x height
  uint32_t even_rows_pictures = 0;     // B pictures formed on their even rows alone
};

// Decodes a whole elementary stream from memory with the given IDCT mode:
// sequence header search, buffers, then m2v_next_picture_header /
// m2v_decode_picture until the data ends; the pictures come from the
// picture store's queue. The decoder keeps the last reference picture at the
// end of the data; with flush_last it is handed to the store too, as the
// decode session does there, so the count matches a decoder that shows it.
// field_op is the session's field operation (0 none, 3 interpolation, ...).
DecodeResult decode_elementary_stream(const std::vector<uint8_t>& stream, int32_t idct_mode, bool flush_last = true,
                                      int32_t field_op = 0);
// The same for a program stream (MPEG-2 PS or MPEG-1 system stream): the
// video payloads reach the bit reader through the packet demultiplexer,
// audio is passed over.
DecodeResult decode_program_stream(const std::vector<uint8_t>& stream, int32_t idct_mode);

// A plane of w x h samples as field interpolation makes it: even rows kept,
// each odd row the truncating mean of the rows above and below, the last
// row a copy of the one above.
std::vector<uint8_t> interpolate_odd_rows(const uint8_t* plane, int32_t w, int32_t h);

// PSNR in dB of b against a over all three planes (99 when identical).
double picture_psnr(const VideoPicture& a, const VideoPicture& b);

}  // namespace sylvo_test
