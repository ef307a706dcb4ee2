// Program-stream stripper: the pack stream over the block file and the
// one-unit-per-call parser that follows the navigation packs (ISO/IEC
// 13818-1 program stream syntax; DVD-Video navigation pack DSI layout).
#include "engine/source/strip.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/source/blockfile.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "engine/start_codes.h"
#include "host/hooks.h"

// ---------------------------------------------------------------------------
// Pack stream

_PACK_STREAM* blk_stream_open(const char* source) {
  if (source == nullptr || source[0] == '\0') return nullptr;
  _BLOCK_FILE* file = blk_open(source, 0, 0);
  if (file == nullptr) return nullptr;
  auto* stream = static_cast<_PACK_STREAM*>(std::calloc(1, sizeof(_PACK_STREAM)));
  if (stream == nullptr) {
    blk_close(file);
    return nullptr;
  }
  stream->File = file;
  stream->Len = STRIP_PACK_SIZE;
  stream->PackSize = STRIP_PACK_SIZE;
  stream->Sector = -1;
  blk_stream_next(stream);
  stream->PackCount = 0;
  return stream;
}

void blk_stream_next(_PACK_STREAM* stream) {
  if (stream->Keep && !blk_stream_flush(stream)) stream->State = PACK_STATE_REFUSED;
  if (stream->State != PACK_STATE_OK) return;
  // A short pack only comes at the very end of the data. No current pack
  // (just opened or repositioned) is not a short one.
  if (stream->Pack != nullptr && stream->Len < stream->PackSize) {
    stream->State = PACK_STATE_END;
    return;
  }
  stream->PackCount++;
  uint8_t* data = nullptr;
  uint32_t count = 0;
  int32_t status = blk_get_bytes(&data, stream->PackSize, &count, stream->File);
  if (status == -2) {
    stream->State = PACK_STATE_READ_ERROR;
    count = 0;
  } else if (status == -1) {
    stream->State = PACK_STATE_END;
    count = 0;
  } else if (count == 0) {
    stream->State = PACK_STATE_END;
  } else {
    stream->Sector++;
  }
  stream->Pack = data;
  stream->Len = count;
  stream->SystemHeader = 0;
  stream->Pos = 0;
}

bool blk_stream_flush(_PACK_STREAM* stream) {
  src_count_cell_pack();
  uint32_t taken = src_write_output(stream->Pack, stream->Len);
  stream->Keep = 0;
  return taken >= stream->Len;
}

void blk_stream_close(_PACK_STREAM* stream) {
  if (stream == nullptr) return;
  if (stream->Keep && stream->Pack != nullptr) blk_stream_flush(stream);
  blk_close(stream->File);
  std::free(stream);
}

namespace {

// Moves on to the next pack when the current one is used up; false when no
// byte can be had (end of data, read error, refused pack).
bool stream_ensure(_PACK_STREAM* stream) {
  while (stream->Pos >= stream->Len) {
    if (stream->State != PACK_STATE_OK) return false;
    blk_stream_next(stream);
  }
  return true;
}

// Skips n bytes. A skip that ends exactly at a pack's end leaves that pack
// current, so the caller sees the pack boundary before the next one loads.
void stream_skip(uint32_t n, _PACK_STREAM* stream) {
  while (n > 0) {
    if (!stream_ensure(stream)) return;
    uint32_t take = stream->Len - stream->Pos;
    if (take > n) take = n;
    stream->Pos += take;
    n -= take;
  }
}

}  // namespace

uint32_t blk_stream_read(uint32_t n, _PACK_STREAM* stream) {
  if (n > 4) {
    stream_skip(n, stream);
    return 0;
  }
  uint32_t value = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!stream_ensure(stream)) return value;
    value = (value << 8) | stream->Pack[stream->Pos++];
  }
  return value;
}

namespace {

// Index in the current pack of the n bytes at Pos + offset, or -1 when they
// do not all lie inside it.
int64_t pack_index(const _PACK_STREAM* stream, int32_t offset, uint32_t n) {
  const int64_t at = int64_t{stream->Pos} + offset;
  if (stream->Pack == nullptr || at < 0 || at + n > int64_t{stream->Len}) return -1;
  return at;
}

}  // namespace

uint8_t blk_stream_peek(int32_t offset, const _PACK_STREAM* stream) {
  const int64_t at = pack_index(stream, offset, 1);
  return at < 0 ? 0 : stream->Pack[at];
}

uint32_t blk_stream_peek_value(int32_t offset, uint32_t n, const _PACK_STREAM* stream) {
  const int64_t at = n > 4 ? -1 : pack_index(stream, offset, n);
  if (at < 0) return 0;
  uint32_t value = 0;
  for (uint32_t i = 0; i < n; ++i) value = (value << 8) | stream->Pack[at + i];
  return value;
}

bool blk_stream_poke(int32_t offset, uint8_t value, _PACK_STREAM* stream) {
  const int64_t at = pack_index(stream, offset, 1);
  if (at < 0) return false;
  stream->Pack[at] = value;
  return true;
}

// ---------------------------------------------------------------------------
// Log lines

namespace {

bool logging_on(const _STRIP_SETTINGS* settings) { return (settings->Options & STRIP_OPTION_LOG) != 0; }

void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
void note(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  EngineStatusNote(line);
}

// Appends to a line that already holds *used characters.
void append_text(char* line, size_t size, int* used, const char* format, ...) __attribute__((format(printf, 4, 5)));
void append_text(char* line, size_t size, int* used, const char* format, ...) {
  if (*used < 0 || static_cast<size_t>(*used) >= size) return;
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line + *used, size - static_cast<size_t>(*used), format, args);
  va_end(args);
  if (n > 0) *used += n;
}

}  // namespace

const char* strip_stream_name(uint32_t id) {
  static char name[64];
  switch (id) {
    case 0xBC: return "Program Map";
    case 0xBD: return "Private 1";
    case 0xBE: return "Padding";
    case 0xBF: return "Private 2";
    case 0xF0: return "ECM";
    case 0xF1: return "EMM";
    case 0xF2: return "DSMCC";
    case 0xF8: return "ITU-T Rec. H.222.1 type E";
    case 0xFF: return "Program Directory";
    default: break;
  }
  if (id >= 0xC0 && id <= 0xC7) {
    std::snprintf(name, sizeof name, "MPEG1 Audio %u", id - 0xC0);
    return name;
  }
  if (id >= 0xE0 && id <= 0xE7) {
    std::snprintf(name, sizeof name, "Video %u", id - 0xE0);
    return name;
  }
  return "other";
}

const char* strip_frame_rate_name(uint32_t code) {
  static const char* const names[] = {"[1] 23.976 (24000/1001) fps", "[2] 24 fps", "[3] 25 fps",
                                      "[4] 29.97 (30000/1001) fps",  "[5] 30 fps", "[6] 50 fps",
                                      "[7] 59.94 (60000/1001) fps",  "[8] 60 fps"};
  if (code >= 1 && code <= 8) return names[code - 1];
  return "[?] unknown frame-rate";
}

const char* strip_aspect_name(uint32_t code) {
  static const char* const names[] = {"[1] square pixels", "[2] 4:3 display", "[3] 16:9 display", "[4] 2.21:1 display"};
  if (code >= 1 && code <= 4) return names[code - 1];
  return "[?] unknown aspect-ratio";
}

const char* strip_format_time(double milliseconds) {
  static char text[64];
  double rounded = milliseconds + (milliseconds < 0 ? -0.5 : 0.5);
  double a = std::fabs(rounded);
  // Keeps the integer conversions defined for any input.
  if (!(a < 9.0e15)) a = 9.0e15;
  const auto whole = static_cast<long long>(a);
  long long hours = whole / 3600000;
  long long minutes = (whole % 3600000) / 60000;
  long long seconds = (whole % 60000) / 1000;
  long long millis = whole % 1000;
  std::snprintf(text, sizeof text, rounded > 0 ? "%lld:%02lld:%02lld.%03lld" : "-%lld:%02lld:%02lld.%03lld", hours,
                minutes, seconds, millis);
  return text;
}

void strip_log_found(const _STRIP_SETTINGS* settings, uint32_t id, int32_t substream, _STREAM_STAT* stat) {
  if (!logging_on(settings) || stat->Logged) return;
  stat->Logged = 1;
  char line[256];
  int used;
  const char* verb = stat->Keep ? "Saving" : "Found";
  uint32_t own_id = id;
  if (id == 0xBD) {
    own_id = static_cast<uint32_t>(substream) & 0xFF;
    used = std::snprintf(line, sizeof line, "%s 0x%02X = %s, sub 0x%02X", verb, id, strip_stream_name(id), own_id);
  } else {
    used = std::snprintf(line, sizeof line, "%s 0x%02X = %s", verb, id, strip_stream_name(id));
  }
  if (stat->Keep && stat->OutId != own_id) append_text(line, sizeof line, &used, " -> 0x%02X", stat->OutId);
  append_text(line, sizeof line, &used, " [");
  if (stat->FirstPts > 0) append_text(line, sizeof line, &used, "PTS %s ", strip_format_time(stat->FirstPts));
  append_text(line, sizeof line, &used, "@LBA %u]", settings->Stream ? settings->Stream->PackCount : 0u);
  EngineStatusNote(line);
}

void strip_log_summary(const _STRIP_SETTINGS* settings, const _STREAM_STAT* streams, const _STREAM_STAT* substreams) {
  if (!logging_on(settings)) return;
  note("Summary:");
  note("MPEG Packs = %u", settings->Packs);
  if (settings->SystemHeaders != 0) note("System headers = %u", settings->SystemHeaders);
  const double video_pts = streams[0xE0].FirstPts;
  for (uint32_t id = 0; id < STRIP_STREAM_TABLE_SIZE; ++id) {
    if (streams[id].Packets == 0) continue;
    note("%s packets = %u, total bytes = %u", strip_stream_name(id), streams[id].Packets, streams[id].Bytes);
    if (id != 0xBD) continue;
    for (uint32_t sub = 0; sub < STRIP_STREAM_TABLE_SIZE; ++sub) {
      const _STREAM_STAT& s = substreams[sub];
      if (s.Packets == 0) continue;
      note("  Sub 0x%02X packets = %u, total bytes = %u", sub, s.Packets, s.Bytes);
      if (s.FirstPts > 0 && video_pts > 0 && s.FirstPts != video_pts)
        note("   --> (delay %s)", strip_format_time(s.FirstPts - video_pts));
      else note("%s", "");
    }
  }
}

// ---------------------------------------------------------------------------
// Stripper

void strip_reset_state(_STRIP_STATE* state, const char* source) {
  std::memset(&state->settings, 0, sizeof state->settings);
  state->settings.Source = source;
  state->settings.MarkKept = 1;
  state->settings.ForceFrameRate = -1;
  state->settings.ForceAspect = -1;
  state->settings.Options = 7;
  for (int32_t i = 0; i < STRIP_STREAM_TABLE_SIZE; ++i) {
    for (_STREAM_STAT* s : {&state->streams[i], &state->substreams[i]}) {
      *s = _STREAM_STAT{};
      s->Keep = 1;
      s->OutId = static_cast<uint8_t>(i);
    }
  }
}

int32_t strip_open(_STRIP_SETTINGS* settings, _STREAM_STAT* streams, _STREAM_STAT* substreams) {
  settings->Packs = 0;
  settings->SystemHeaders = 0;
  settings->SequenceLogged = logging_on(settings) ? 0 : 1;
  settings->KeepCell = (settings->Options & STRIP_OPTION_WAIT_FOR_NAV) ? 0 : 1;
  settings->FrameRateBits = settings->ForceFrameRate < 0 ? -1 : (settings->ForceFrameRate & 7);
  settings->AspectBits = settings->ForceAspect < 0 ? -1 : ((settings->ForceAspect & 3) << 4);
  settings->StreamId = 0;
  settings->SubstreamId = 0;
  settings->CurrentVobId = -1;
  settings->CurrentCellId = -1;
  settings->DamagedSector = -1;
  for (int32_t i = 0; i < STRIP_STREAM_TABLE_SIZE; ++i) {
    for (_STREAM_STAT* s : {&streams[i], &substreams[i]}) {
      s->Packets = 0;
      s->Bytes = 0;
      s->Logged = 0;
      s->FirstPts = 0;
    }
  }
  if (settings->IsOpen) return STRIP_OK;

  settings->Stream = blk_stream_open(settings->Source);
  if (settings->Stream == nullptr || settings->Stream->State != PACK_STATE_OK) {
    char text[1024];
    std::snprintf(text, sizeof text, "%s\n \"%s\"", EngineErrorText(13), settings->Source ? settings->Source : "");
    EngineErrorBox(text);
    blk_stream_close(settings->Stream);
    settings->Stream = nullptr;
    return STRIP_CANT_READ;
  }
  settings->IsOpen = 1;
  return STRIP_OK;
}

void strip_release(_STRIP_SETTINGS* settings) {
  if (!settings->IsOpen) return;
  blk_stream_close(settings->Stream);
  settings->Stream = nullptr;
  settings->IsOpen = 0;
}

int32_t strip_close(_STRIP_SETTINGS* settings) {
  if (settings->IsOpen) strip_release(settings);
  return 0;
}

bool strip_check_cell(int32_t vob_id, int32_t cell_id, bool filter, int32_t cell_count, const _CELL_INFO* cells,
                      _STRIP_SETTINGS* settings) {
  bool keep = true;
  if (filter && cell_count > 0 && cells != nullptr) {
    keep = false;
    for (int32_t i = 0; i < cell_count && !keep; ++i) {
      const _CELL_INFO& c = cells[i];
      // A cell whose ids were cleared (another angle) never matches.
      if (c.VobId == 0 && c.CellId == 0) continue;
      keep = (c.VobId == vob_id && c.CellId == cell_id) || (c.VobId == vob_id && c.CellId == 255) ||
             (c.VobId == 0xFFFF && c.CellId == cell_id);
    }
  }
  if (logging_on(settings)) {
    note("  %s VOB-ID: %02u/CELL-ID: %02u [@LBA %u]", keep ? "Found" : "Skipping", static_cast<uint32_t>(vob_id),
         static_cast<uint32_t>(cell_id), settings->Stream ? settings->Stream->PackCount : 0u);
  }
  settings->CurrentVobId = vob_id;
  settings->CurrentCellId = cell_id;
  return keep;
}

namespace {

// Stream ids whose PES packets carry no header extension (ISO/IEC 13818-1,
// 2.4.3.7): program stream map, padding, private stream 2, ECM, EMM, DSM-CC,
// H.222.1 type E, program stream directory.
bool has_no_header_extension(uint32_t id) {
  switch (id) {
    case 0xBC:
    case 0xBE:
    case 0xBF:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF8:
    case 0xFF: return true;
    default: return false;
  }
}

// Calls the entry's callback for the current packet; false when it asks to stop.
bool run_callback(_STRIP_SETTINGS* settings, _STREAM_STAT* stat) {
  if (stat->Callback == nullptr) return true;
  _PACK_STREAM* stream = settings->Stream;
  const uint8_t* payload =
      settings->PayloadOffset < stream->Len && stream->Pack ? stream->Pack + settings->PayloadOffset : nullptr;
  return stat->Callback(payload, settings, stat->UserValue);
}

void step_pack_header(_STRIP_SETTINGS* settings, _PACK_STREAM* stream) {
  settings->Packs++;
  // MPEG-2 pack header: SCR (6), mux rate (3), then the stuffing length.
  stream_skip(9, stream);
  uint32_t stuffing = blk_stream_read(1, stream) & 7;
  stream_skip(stuffing, stream);
}

void step_system_header(_STRIP_SETTINGS* settings, _PACK_STREAM* stream) {
  settings->SystemHeaders++;
  stream->Keep = 0;
  if (settings->MarkKept) stream->Keep = settings->KeepCell;
  stream->SystemHeader = 1;
  // Header length (2), rate bound and flags (6), then 3 bytes per stream
  // entry; each entry begins with a stream id (bit 7 set).
  stream_skip(8, stream);
  while (stream->State == PACK_STATE_OK && (blk_stream_peek(0, stream) & 0xF0) != 0) stream_skip(3, stream);
}

// The navigation pack's data search information names the cell of the packs
// that follow: VOB id at payload offset 25, cell id at 28 (after the 0x01
// substream byte).
void step_navigation(_STRIP_SETTINGS* settings, _PACK_STREAM* stream, bool filter, int32_t cell_count,
                     const _CELL_INFO* cells) {
  int32_t vob_id = static_cast<int32_t>(blk_stream_peek_value(25, 2, stream));
  int32_t cell_id = blk_stream_peek(28, stream);
  if (vob_id == settings->CurrentVobId && cell_id == settings->CurrentCellId) return;
  settings->KeepCell = strip_check_cell(vob_id, cell_id, filter, cell_count, cells, settings);
  if (!settings->KeepCell) stream->Keep = 0;
  else if (settings->MarkKept && stream->SystemHeader) stream->Keep = 1;
}

// A video payload that starts with a sequence header (ISO/IEC 13818-2,
// 6.2.2.1): log its geometry once and force aspect / frame rate if asked.
// `at` is the payload start relative to the read position.
void step_sequence_header(_STRIP_SETTINGS* settings, _PACK_STREAM* stream, int32_t at) {
  if (blk_stream_peek_value(at, 4, stream) != SEQUENCE_HEADER_CODE) return;
  uint32_t size = blk_stream_peek_value(at + 4, 3, stream);
  uint8_t info = blk_stream_peek(at + 7, stream);
  if (!settings->SequenceLogged) {
    note("  Width = %u", size >> 12);
    note("  Height = %u", size & 0xFFF);
    note("  Aspect-ratio = %s", strip_aspect_name(info >> 4));
    note("  Frame-rate = %s", strip_frame_rate_name(info & 15));
    settings->SequenceLogged = 1;
  }
  if (settings->FrameRateBits != -1) info = static_cast<uint8_t>((info & 0xF0) | settings->FrameRateBits);
  if (settings->AspectBits != -1) info = static_cast<uint8_t>((info & 0x0F) | settings->AspectBits);
  if (settings->FrameRateBits != -1 || settings->AspectBits != -1) blk_stream_poke(at + 7, info, stream);
}

// One PES packet. Returns false for invalid data (a length that does not
// hold the packet's own header) and sets *stop when a callback asked to stop.
bool step_packet(_STRIP_SETTINGS* settings, _STREAM_STAT* streams, _STREAM_STAT* substreams, uint32_t id,
                 int32_t cell_count, const _CELL_INFO* cells, bool filter, bool* stop) {
  _PACK_STREAM* stream = settings->Stream;
  _STREAM_STAT* stat;
  settings->StreamId = static_cast<int32_t>(id);
  settings->SubstreamId = 0;
  if (id == 0xBD) {
    // The substream id is the first payload byte: after the length (2), the
    // two flag bytes and the header data length byte, past the header data.
    settings->SubstreamId = blk_stream_peek(static_cast<int32_t>(blk_stream_peek(4, stream)) + 5, stream);
    streams[0xBD].Packets++;
    stat = &substreams[settings->SubstreamId];
  } else {
    stat = &streams[id];
    blk_stream_poke(-1, stat->OutId, stream);
  }
  settings->CurrentStat = stat;

  const uint32_t length = blk_stream_read(2, stream);
  settings->PacketLba = stream->PackCount;
  settings->PayloadOffset = stream->Pos;
  settings->PayloadLength = length;
  stat->Packets++;

  if (has_no_header_extension(id)) {
    if (id == 0xBF && blk_stream_peek(0, stream) == 1) step_navigation(settings, stream, filter, cell_count, cells);
    stat->Bytes += length;
    strip_log_found(settings, id, 0, stat);
    if (stat->Keep && settings->KeepCell) {
      if (!run_callback(settings, stat)) *stop = true;
      if (settings->MarkKept) stream->Keep = 1;
    }
    stream_skip(length, stream);
    return true;
  }

  stream_skip(1, stream);
  const uint32_t flags = blk_stream_read(1, stream);
  const uint32_t header_length = blk_stream_read(1, stream);
  // The packet must hold its header data and at least the byte after it;
  // anything shorter would make the payload size negative.
  if (length < header_length + 4) return false;
  if ((flags & 0x80) && stat->FirstPts == 0) {
    // PTS (ISO/IEC 13818-1, 2.4.3.7): 3 + 15 + 15 bits between marker bits.
    uint64_t b0 = blk_stream_peek(0, stream), b1 = blk_stream_peek(1, stream);
    uint64_t b2 = blk_stream_peek(2, stream), b3 = blk_stream_peek(3, stream);
    uint64_t b4 = blk_stream_peek(4, stream);
    uint64_t pts = ((b0 >> 1) & 7) << 30 | b1 << 22 | (b2 >> 1) << 15 | b3 << 7 | b4 >> 1;
    stat->FirstPts = static_cast<double>(pts) / 90.0;
  }
  bool keep = stat->Keep;
  if (id == 0xBD) blk_stream_poke(static_cast<int32_t>(header_length), stat->OutId, stream);
  stream_skip(header_length + 1, stream);
  strip_log_found(settings, id, settings->SubstreamId, stat);

  const uint32_t payload = length - header_length - 3;
  streams[id].Bytes += payload;
  if (id == 0xBD) stat->Bytes += payload;
  if (id >= 0xE0 && id <= 0xE7) step_sequence_header(settings, stream, -1);
  if (keep && settings->KeepCell) {
    settings->PayloadOffset = stream->Pos - 1;
    settings->PayloadLength = payload;
    settings->PacketLba = stream->PackCount;
    if (!run_callback(settings, stat)) *stop = true;
    if (settings->MarkKept) stream->Keep = 1;
  }
  stream_skip(payload - 1, stream);
  return true;
}

}  // namespace

int32_t strip_step(_STRIP_SETTINGS* settings, _STREAM_STAT* streams, _STREAM_STAT* substreams, int32_t cell_count,
                   const _CELL_INFO* cells, bool filter) {
  if (!settings->IsOpen || settings->Stream == nullptr) return STRIP_NOT_OPEN;
  _PACK_STREAM* stream = settings->Stream;
  bool stop = false;

  const uint32_t code = blk_stream_read(4, stream);
  if (stream->State == PACK_STATE_OK) {
    if (code == PROGRAM_END_CODE) {
      // Program end code: nothing follows in this unit.
    } else if (code == PACK_START_CODE) {
      step_pack_header(settings, stream);
    } else if (code == SYSTEM_HEADER_START_CODE) {
      step_system_header(settings, stream);
    } else if ((code >> 8) != 0x000001 ||
               !step_packet(settings, streams, substreams, code & 0xFF, cell_count, cells, filter, &stop)) {
      // The pack that holds the invalid data is not handed over.
      stream->Keep = 0;
      settings->DamagedSector = stream->Sector;
      strip_release(settings);
      return STRIP_INVALID;
    }
  }

  if (stop) return STRIP_CALLBACK_STOP;
  switch (stream->State) {
    case PACK_STATE_OK: return STRIP_OK;
    case PACK_STATE_END: return STRIP_END;
    case PACK_STATE_READ_ERROR:
      // The pack that could not be loaded is the one after the current one.
      settings->DamagedSector = stream->Sector + 1;
      strip_release(settings);
      return STRIP_INVALID;
    default:
      EngineErrorBox("The output buffer is full: the stream could not be copied into it.");
      strip_release(settings);
      return STRIP_SINK_FULL;
  }
}
