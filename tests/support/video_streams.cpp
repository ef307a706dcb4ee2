#include "support/video_streams.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "engine/decoder/demux.h"
#include "engine/decoder/m2v.h"
#include "engine/decoder/session.h"
#include "engine/decoder/store.h"
#include "engine/start_codes.h"
#include "support/testsupport.h"

namespace sylvo_test {

std::string video_cache_dir() {
  std::filesystem::path dir = std::filesystem::path(SYLVO_BINARY_DIR) / "cache" / "video";
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string video_stream(const VideoStreamRecipe& recipe, std::string* error) {
  std::string dir = video_cache_dir();
  std::string path = dir + "/" + recipe.name;
  if (cache_fresh(path, recipe.command)) return path;
  // Made under a temporary name and renamed, so that a failed or concurrent
  // run never leaves a half-written stream in the cache.
  std::string temp = path + ".part" + std::to_string(::getpid());
  std::string command = recipe.command;
  for (size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, shell_quote(temp));
  std::string line = "cd " + shell_quote(dir) + " && ( " + command + " ) >" + shell_quote(temp + ".log") + " 2>&1";
  int status = run_command(line);
  std::error_code ec;
  if (status != 0 || !std::filesystem::exists(temp) || std::filesystem::file_size(temp) == 0) {
    if (error) {
      auto log = read_file(temp + ".log");
      *error =
          "command failed (" + std::to_string(status) + "): " + command + "\n" + std::string(log.begin(), log.end());
    }
    std::filesystem::remove(temp, ec);
    std::filesystem::remove(temp + ".log", ec);
    return {};
  }
  std::filesystem::remove(temp + ".log", ec);
  std::filesystem::rename(temp, path, ec);
  if (ec || !cache_remember(path, recipe.command)) {
    if (error) *error = "could not keep " + path;
    return {};
  }
  return path;
}

bool ffmpeg_decode(const std::string& path, const char* pix_fmt, int32_t width, int32_t height,
                   std::vector<VideoPicture>* pictures) {
  // The decode is kept beside the stream; the stream's name fixes its content.
  std::string cached = path + "." + pix_fmt + ".yuv";
  std::string raw;
  if (std::filesystem::exists(cached)) {
    auto bytes = read_file(cached);
    raw.assign(bytes.begin(), bytes.end());
  } else {
    int status = 0;
    raw = capture_command("ffmpeg -v error -threads 1 -i " + shell_quote(path) +
                              " -fps_mode passthrough -f rawvideo -pix_fmt " + pix_fmt + " -",
                          &status);
    if (status != 0) return false;
    std::string temp = cached + ".part" + std::to_string(::getpid());
    std::error_code ec;
    if (write_file(temp, raw.data(), raw.size())) std::filesystem::rename(temp, cached, ec);
  }
  bool c422 = std::string(pix_fmt) == "yuv422p";
  int32_t cw = (width + 1) / 2, ch = c422 ? height : (height + 1) / 2;
  size_t size = size_t(width) * height + 2 * size_t(cw) * ch;
  if (raw.size() % size != 0) return false;
  pictures->clear();
  for (size_t at = 0; at < raw.size(); at += size) {
    VideoPicture p;
    p.width = width;
    p.height = height;
    p.chroma_width = cw;
    p.chroma_height = ch;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(raw.data()) + at;
    p.y.assign(b, b + size_t(width) * height);
    b += p.y.size();
    p.cb.assign(b, b + size_t(cw) * ch);
    b += p.cb.size();
    p.cr.assign(b, b + size_t(cw) * ch);
    pictures->push_back(std::move(p));
  }
  return true;
}

namespace {

// A picture of the decoder's planes (coded size), cropped to the display size.
VideoPicture crop(uint8_t* const planes[3], int32_t width, int32_t height) {
  const _M2V_STATE& s = m2v_state;
  VideoPicture p;
  p.width = width;
  p.height = height;
  p.chroma_width = s.chroma_format == 3 ? width : (width + 1) / 2;
  p.chroma_height = s.chroma_format == 1 ? (height + 1) / 2 : height;
  for (int32_t r = 0; r < height; ++r)
    p.y.insert(p.y.end(), planes[0] + size_t(r) * s.coded_width, planes[0] + size_t(r) * s.coded_width + width);
  for (int32_t r = 0; r < p.chroma_height; ++r) {
    p.cb.insert(p.cb.end(), planes[1] + size_t(r) * s.chroma_width,
                planes[1] + size_t(r) * s.chroma_width + p.chroma_width);
    p.cr.insert(p.cr.end(), planes[2] + size_t(r) * s.chroma_width,
                planes[2] + size_t(r) * s.chroma_width + p.chroma_width);
  }
  return p;
}

// Moves what the picture store queued into the result (oldest first).
void drain_queue(DecodeResult* result) {
  for (int32_t i = 0; i < store_queue_count; ++i) {
    _FRAME_INFO& f = store_queue[i];
    uint8_t* planes[3] = {f.Y, f.Cb, f.Cr};
    result->pictures.push_back(crop(planes, result->width, result->height));
    result->pictures.back().odd_rows_interpolated = f.OddRowsInterpolated != 0;
  }
  store_discard_queue();
}

}  // namespace

void reset_video_decoder(int32_t idct_mode) {
  store_clear();
  dec_reset_session();
  dec_mode = DEC_MODE_VIDEO;
  dec_idct_mode = idct_mode;
  ps_demux_reset();
  m2v_state.mpeg2 = 0;
}

namespace {

DecodeResult decode(const std::vector<uint8_t>& stream, int32_t idct_mode, bool flush_last, bool program_stream,
                    int32_t field_op) {
  DecodeResult result;
  reset_video_decoder(idct_mode);
  dec_field_op = field_op;
  dec_program_stream = program_stream ? 1 : 0;
  ps_set_memory_input(stream.data(), stream.size());
  ps_init_reader();

  bool found = false;
  while (!found && dec_status < DEC_STATUS_STOP) {
    m2v_next_start_code();
    if (m2v_get_bits32() == SEQUENCE_HEADER_CODE) {
      found = true;
      result.opened = m2v_sequence_header() && dec_alloc_buffers();
    }
  }
  if (!result.opened) {
    result.final_status = dec_status;
    m2v_free_buffers();
    ps_set_source_input();
    dec_program_stream = 0;
    return result;
  }
  result.width = m2v_state.horizontal_size;
  result.height = m2v_state.vertical_size;
  dec_source_fps = m2v_state.frame_rate;

  while (m2v_next_picture_header()) {
    m2v_decode_picture();
    drain_queue(&result);
    if (dec_status >= DEC_STATUS_STOP) break;
  }
  drain_queue(&result);
  result.final_status = dec_status;
  if (flush_last && m2v_state.pictures_decoded > 0 && !m2v_state.second_field) {
    // The store takes nothing while a stop status stands.
    dec_status = 0;
    store_picture(m2v_state.backward_reference_frame, uint32_t(m2v_state.pictures_decoded - 1));
    drain_queue(&result);
  }
  result.even_rows_pictures = dec_pictures_even_rows;
  store_clear();
  m2v_free_buffers();
  ps_set_source_input();
  dec_program_stream = 0;
  dec_status = 0;
  return result;
}

}  // namespace

DecodeResult decode_elementary_stream(const std::vector<uint8_t>& stream, int32_t idct_mode, bool flush_last,
                                      int32_t field_op) {
  return decode(stream, idct_mode, flush_last, false, field_op);
}

DecodeResult decode_program_stream(const std::vector<uint8_t>& stream, int32_t idct_mode) {
  return decode(stream, idct_mode, true, true, 0);
}

std::vector<uint8_t> interpolate_odd_rows(const uint8_t* plane, int32_t w, int32_t h) {
  std::vector<uint8_t> out(plane, plane + static_cast<size_t>(w) * h);
  for (int32_t r = 1; r < h; r += 2)
    for (int32_t x = 0; x < w; ++x)
      out[r * w + x] =
          r == h - 1 ? plane[(r - 1) * w + x] : uint8_t((plane[(r - 1) * w + x] + plane[(r + 1) * w + x]) >> 1);
  return out;
}

double picture_psnr(const VideoPicture& a, const VideoPicture& b) {
  double sum = 0;
  size_t n = 0;
  auto add = [&](const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
    size_t count = std::min(x.size(), y.size());
    for (size_t i = 0; i < count; ++i) {
      double d = double(x[i]) - double(y[i]);
      sum += d * d;
    }
    n += count;
  };
  add(a.y, b.y);
  add(a.cb, b.cb);
  add(a.cr, b.cr);
  if (n == 0 || a.y.size() != b.y.size() || a.cb.size() != b.cb.size()) return 0;
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

}  // namespace sylvo_test
