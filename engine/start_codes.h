// MPEG start codes (ISO/IEC 13818-2 table 6-1, 13818-1 table 2-18) as the
// engine reads them: whole 32-bit codes after a byte-aligned 00 00 01, and
// the one-byte stream ids of program-stream packets. The one place these
// numbers are spelled.
#pragma once
#include <cstdint>

// Video start codes.
constexpr uint32_t PICTURE_START_CODE = 0x00000100;
constexpr uint32_t SLICE_START_CODE_FIRST = 0x00000101;
constexpr uint32_t SLICE_START_CODE_LAST = 0x000001AF;
constexpr uint32_t USER_DATA_START_CODE = 0x000001B2;
constexpr uint32_t SEQUENCE_HEADER_CODE = 0x000001B3;
constexpr uint32_t EXTENSION_START_CODE = 0x000001B5;
constexpr uint32_t SEQUENCE_END_CODE = 0x000001B7;
constexpr uint32_t GROUP_START_CODE = 0x000001B8;
// System start codes.
constexpr uint32_t PROGRAM_END_CODE = 0x000001B9;
constexpr uint32_t PACK_START_CODE = 0x000001BA;
constexpr uint32_t SYSTEM_HEADER_START_CODE = 0x000001BB;

// Stream ids (the byte after 00 00 01).
enum : uint8_t {
  STREAM_ID_PACK = 0xBA,           // pack header, not a packet
  STREAM_ID_SYSTEM_HEADER = 0xBB,  // first id that starts a packet
  STREAM_ID_PROGRAM_MAP = 0xBC,
  STREAM_ID_PRIVATE_1 = 0xBD,  // AC-3, DTS, LPCM and subpictures, by substream id
  STREAM_ID_PADDING = 0xBE,
  STREAM_ID_PRIVATE_2 = 0xBF,         // DVD navigation packets
  STREAM_ID_MPEG_AUDIO_FIRST = 0xC0,  // MPEG audio 0xC0..0xDF (DVD: 0xC0..0xC7)
  STREAM_ID_VIDEO_FIRST = 0xE0,       // MPEG video 0xE0..0xEF (DVD: 0xE0)
};
