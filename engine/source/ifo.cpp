// Title model: the caption lookup tables, the title list and its building
// from an IFO file's program chains.
#include "engine/source/ifo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

_TITLE_LIST src_titles = {0, nullptr};

// ---------------------------------------------------------------------------
// Lookup tables

const _IFO_LANGUAGE LanguageTable[144] = {
    {{' ', ' '}, "Not Specified"},
    {{'a', 'a'}, "Afar"},
    {{'a', 'b'}, "Abkhazian"},
    {{'a', 'f'}, "Afrikaans"},
    {{'a', 'm'}, "Amharic"},
    {{'a', 'r'}, "Arabic"},
    {{'a', 's'}, "Assamese"},
    {{'a', 'y'}, "Aymara"},
    {{'a', 'z'}, "Azerbaijani"},
    {{'b', 'a'}, "Bashkir"},
    {{'b', 'e'}, "Byelorussian"},
    {{'b', 'g'}, "Bulgarian"},
    {{'b', 'h'}, "Bihari"},
    {{'b', 'i'}, "Bislama"},
    {{'b', 'n'}, "Bengali; Bangla"},
    {{'b', 'o'}, "Tibetan"},
    {{'b', 'r'}, "Breton"},
    {{'c', 'a'}, "Catalan"},
    {{'c', 'o'}, "Corsican"},
    {{'c', 's'}, "Czech(Ceske)"},
    {{'c', 'y'}, "Welsh"},
    {{'d', 'a'}, "Dansk"},
    {{'d', 'e'}, "Deutsch"},
    {{'d', 'z'}, "Bhutani"},
    {{'e', 'l'}, "Greek"},
    {{'e', 'n'}, "English"},
    {{'e', 'o'}, "Esperanto"},
    {{'e', 's'}, "Espanol"},
    {{'e', 't'}, "Estonian"},
    {{'e', 'u'}, "Basque"},
    {{'f', 'a'}, "Persian"},
    {{'f', 'i'}, "Suomi"},
    {{'f', 'j'}, "Fiji"},
    {{'f', 'o'}, "Faroese"},
    {{'f', 'r'}, "Francais"},
    {{'f', 'y'}, "Frisian"},
    {{'g', 'a'}, "Irish"},
    {{'g', 'd'}, "Scots Gaelic"},
    {{'g', 'l'}, "Galician"},
    {{'g', 'n'}, "Guarani"},
    {{'g', 'u'}, "Gujarati"},
    {{'h', 'a'}, "Hausa"},
    {{'h', 'e'}, "Hebrew"},
    {{'h', 'i'}, "Hindi"},
    {{'h', 'r'}, "Hrvatski"},
    {{'h', 'u'}, "Magyar"},
    {{'h', 'y'}, "Armenian"},
    {{'i', 'a'}, "Interlingua"},
    {{'i', 'd'}, "Indonesian"},
    {{'i', 'e'}, "Interlingue"},
    {{'i', 'k'}, "Inupiak"},
    {{'i', 'n'}, "Indonesian"},
    {{'i', 's'}, "Islenska"},
    {{'i', 't'}, "Italiano"},
    {{'i', 'u'}, "Inuktitut"},
    {{'i', 'w'}, "Hebrew"},
    {{'j', 'a'}, "Japanese"},
    {{'j', 'i'}, "Yiddish"},
    {{'j', 'w'}, "Javanese"},
    {{'k', 'a'}, "Georgian"},
    {{'k', 'k'}, "Kazakh"},
    {{'k', 'l'}, "Greenlandic"},
    {{'k', 'm'}, "Cambodian"},
    {{'k', 'n'}, "Kannada"},
    {{'k', 'o'}, "Korean"},
    {{'k', 's'}, "Kashmiri"},
    {{'k', 'u'}, "Kurdish"},
    {{'k', 'y'}, "Kirghiz"},
    {{'l', 'a'}, "Latin"},
    {{'l', 'n'}, "Lingala"},
    {{'l', 'o'}, "Laothian"},
    {{'l', 't'}, "Lithuanian"},
    {{'l', 'v'}, "Latvian, Lettish"},
    {{'m', 'g'}, "Malagasy"},
    {{'m', 'i'}, "Maori"},
    {{'m', 'k'}, "Macedonian"},
    {{'m', 'l'}, "Malayalam"},
    {{'m', 'n'}, "Mongolian"},
    {{'m', 'o'}, "Moldavian"},
    {{'m', 'r'}, "Marathi"},
    {{'m', 's'}, "Malay"},
    {{'m', 't'}, "Maltese"},
    {{'m', 'y'}, "Burmese"},
    {{'n', 'a'}, "Nauru"},
    {{'n', 'e'}, "Nepali"},
    {{'n', 'l'}, "Nederlands"},
    {{'n', 'o'}, "Norsk"},
    {{'o', 'c'}, "Occitan"},
    {{'o', 'm'}, "(Afan) Oromo"},
    {{'o', 'r'}, "Oriya"},
    {{'p', 'a'}, "Punjabi"},
    {{'p', 'l'}, "Polish"},
    {{'p', 's'}, "Pashto, Pushto"},
    {{'p', 't'}, "Portugues"},
    {{'q', 'u'}, "Quechua"},
    {{'r', 'm'}, "Rhaeto-Romance"},
    {{'r', 'n'}, "Kirundi"},
    {{'r', 'o'}, "Romanian"},
    {{'r', 'u'}, "Russian"},
    {{'r', 'w'}, "Kinyarwanda"},
    {{'s', 'a'}, "Sanskrit"},
    {{'s', 'd'}, "Sindhi"},
    {{'s', 'g'}, "Sangho"},
    {{'s', 'h'}, "Serbo-Croatian"},
    {{'s', 'i'}, "Sinhalese"},
    {{'s', 'k'}, "Slovak"},
    {{'s', 'l'}, "Slovenian"},
    {{'s', 'm'}, "Samoan"},
    {{'s', 'n'}, "Shona"},
    {{'s', 'o'}, "Somali"},
    {{'s', 'q'}, "Albanian"},
    {{'s', 'r'}, "Serbian"},
    {{'s', 's'}, "Siswati"},
    {{'s', 't'}, "Sesotho"},
    {{'s', 'u'}, "Sundanese"},
    {{'s', 'v'}, "Svenska"},
    {{'s', 'w'}, "Swahili"},
    {{'t', 'a'}, "Tamil"},
    {{'t', 'e'}, "Telugu"},
    {{'t', 'g'}, "Tajik"},
    {{'t', 'h'}, "Thai"},
    {{'t', 'i'}, "Tigrinya"},
    {{'t', 'k'}, "Turkmen"},
    {{'t', 'l'}, "Tagalog"},
    {{'t', 'n'}, "Setswana"},
    {{'t', 'o'}, "Tonga"},
    {{'t', 'r'}, "Turkish"},
    {{'t', 's'}, "Tsonga"},
    {{'t', 't'}, "Tatar"},
    {{'t', 'w'}, "Twi"},
    {{'u', 'g'}, "Uighur"},
    {{'u', 'k'}, "Ukrainian"},
    {{'u', 'r'}, "Urdu"},
    {{'u', 'z'}, "Uzbek"},
    {{'v', 'i'}, "Vietnamese"},
    {{'v', 'o'}, "Volapuk"},
    {{'w', 'o'}, "Wolof"},
    {{'x', 'h'}, "Xhosa"},
    {{'y', 'i'}, "Yiddish"},
    {{'y', 'o'}, "Yoruba"},
    {{'z', 'a'}, "Zhuang"},
    {{'z', 'h'}, "Chinese"},
    {{'z', 'u'}, "Zulu"},
    {{0, 0}, "???"},
};

const char* const AudioFormatNames[8] = {"AC3", "???", "MPEG1", "MPEG2x", "LPCM", "???", "DTS", ""};

const uint16_t AudioStreamIds[7] = {0xBD80, 0x0000, 0xC000, 0xC800, 0xBDA0, 0xBD88, 0xBD88};

const char* ifo_language_name(const uint8_t* code) {
  if (code == nullptr) return "";
  for (const _IFO_LANGUAGE& row : LanguageTable) {
    if (static_cast<uint8_t>(row.Code[0]) == code[0] && static_cast<uint8_t>(row.Code[1]) == code[1]) return row.Name;
  }
  return "";
}

const char* ifo_audio_format_name(int32_t mode) {
  static char text[16];
  std::snprintf(text, sizeof text, "%s", AudioFormatNames[mode & 7]);
  return text;
}

const char* ifo_audio_stream_id_text(int32_t mode, int32_t n) {
  static char text[16];
  // Coding mode 7 is reserved and has no stream id of its own; it reads like
  // mode 1, the other mode without a format.
  int32_t m = mode & 7;
  if (m == 7) m = 1;
  const uint16_t ids = AudioStreamIds[m];
  const uint32_t base = (ids & 0xFF) != 0 ? (ids & 0xFFu) : (ids >> 8);
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(base + n));
  return text;
}

// ---------------------------------------------------------------------------
// The title list

char* src_strdup(const char* text) {
  const std::size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

void src_free_title_list(_TITLE_LIST* list) {
  if (list == nullptr) return;
  for (int32_t i = 0; i < list->Count && list->Items != nullptr; ++i) {
    _TITLE_INFO& t = list->Items[i];
    std::free(t.Cells);
    std::free(t.Caption);
    for (int32_t a = 0; a < t.AudioCount && a < 32; ++a) std::free(t.AudioCaption[a]);
    for (int32_t s = 0; s < t.SubpictureCount && s < 32; ++s) std::free(t.SubpictureCaption[s]);
  }
  std::free(list->Items);
  list->Count = 0;
  list->Items = nullptr;
}

void src_clear_titles() { src_free_title_list(&src_titles); }

// ---------------------------------------------------------------------------
// Building titles from the program chains

namespace {

// Header fields of a VTS information file.
constexpr uint32_t VIDEO_ATTRIBUTES = 0x200;
constexpr uint32_t AUDIO_COUNT = 0x202;
constexpr uint32_t AUDIO_ATTRIBUTES = 0x204;
constexpr uint32_t SUBPICTURE_COUNT = 0x254;
constexpr uint32_t SUBPICTURE_ATTRIBUTES = 0x256;
// PGC fields.
constexpr uint32_t PGC_AUDIO_CONTROL = 0x0C;
constexpr uint32_t PGC_SUBPICTURE_CONTROL = 0x1C;
constexpr uint32_t PGC_COLOURS = 0xA4;

// A stream count of the header, limited to the entries a title set has room for.
int32_t stream_count(const _IFO_BYTES& header, uint32_t field, int32_t most) {
  const int32_t n = ifo_rb16(header, field);
  return n < most ? n : most;
}

// Heap caption, or "Free channel" when the text cannot be had.
char* caption_or_free(const char* text) {
  char* c = text != nullptr ? src_strdup(text) : nullptr;
  return c != nullptr ? c : src_strdup("Free channel");
}

// Audio slots: the enabled control entries, keyed by their stream number (a
// later entry naming the same number replaces the earlier one), in
// ascending stream number.
void fill_audio(const _IFO_BYTES& header, const _IFO_BYTES& pgc, _TITLE_INFO* t) {
  int32_t entry_of[8] = {};  // stream number -> attribute entry + 1
  const int32_t count = stream_count(header, AUDIO_COUNT, IFO_MAX_AUDIO);
  for (int32_t k = 0; k < count; ++k) {
    const uint8_t control = ifo_rb8(pgc, PGC_AUDIO_CONTROL + 2 * k);
    if (control & 0x80) entry_of[control & 7] = k + 1;
  }
  int32_t slot = 0;
  for (int32_t number = 0; number < 8; ++number) {
    if (entry_of[number] == 0) continue;
    const uint32_t attr = AUDIO_ATTRIBUTES + 8 * static_cast<uint32_t>(entry_of[number] - 1);
    const int32_t mode = ifo_rb8(header, attr) >> 5;
    const int32_t channels = (ifo_rb8(header, attr + 1) & 7) + 1;
    const uint8_t code[2] = {ifo_rb8(header, attr + 2), ifo_rb8(header, attr + 3)};
    char text[128];
    // Each lookup fills its own static buffer, so all three may be passed at once.
    // LPCM of another rate than 48 kHz or of more than two channels is not
    // decoded (it converts to silence): the track says so.
    const int32_t lpcm_rate = (ifo_rb8(header, attr + 1) >> 4) & 3;
    const bool undecodable = mode == IFO_AUDIO_LPCM && (lpcm_rate != 0 || channels > 2);
    std::snprintf(text, sizeof text, "%s %s %dch (%s)%s", ifo_language_name(code), ifo_audio_format_name(mode), channels,
                  ifo_audio_stream_id_text(mode, number), undecodable ? " - cannot be decoded" : "");
    t->AudioStream[slot] = number;
    t->AudioFormat[slot] = mode;
    t->AudioCaption[slot] = caption_or_free(text);
    ++slot;
  }
  t->AudioCount = slot;
}

// Subpicture slots. A 4:3 title set (bit 0 of the video attributes) names
// its streams by the 4:3 numbers; otherwise by the letterbox and wide
// numbers, and by the pan-scan number when pan-scan is allowed (bit 1 clear).
void fill_subpictures(const _IFO_BYTES& header, const _IFO_BYTES& pgc, _TITLE_INFO* t) {
  int32_t entry_of[32] = {};  // stream number -> attribute entry + 1
  const uint8_t video = ifo_rb8(header, VIDEO_ATTRIBUTES);
  const int32_t count = stream_count(header, SUBPICTURE_COUNT, IFO_MAX_SUBPICTURE);
  for (int32_t k = 0; k < count; ++k) {
    const uint32_t at = PGC_SUBPICTURE_CONTROL + 4 * static_cast<uint32_t>(k);
    if (!(ifo_rb8(pgc, at) & 0x80)) continue;
    if (video & 1) {
      entry_of[ifo_rb8(pgc, at) & 31] = k + 1;
    } else {
      entry_of[ifo_rb8(pgc, at + 2) & 31] = k + 1;
      entry_of[ifo_rb8(pgc, at + 1) & 31] = k + 1;
      if (!(video & 2)) entry_of[ifo_rb8(pgc, at + 3) & 31] = k + 1;
    }
  }
  int32_t slot = 0;
  for (int32_t number = 0; number < 32; ++number) {
    if (entry_of[number] == 0) continue;
    const uint32_t attr = SUBPICTURE_ATTRIBUTES + 6 * static_cast<uint32_t>(entry_of[number] - 1);
    const uint8_t code[2] = {ifo_rb8(header, attr + 2), ifo_rb8(header, attr + 3)};
    char name[64];
    char text[96];
    std::snprintf(name, sizeof name, "%s (0x%02X)", ifo_language_name(code), 0x20 + number);
    std::snprintf(text, sizeof text, "[%d] %s", slot, name);
    t->SubpictureStream[slot] = number;
    t->SubpictureCaption[slot] = caption_or_free(text);
    for (uint32_t i = 0; i < 16; ++i) {
      t->Palette[i][0] = ifo_rb8(pgc, PGC_COLOURS + 4 * i + 1);
      t->Palette[i][1] = ifo_rb8(pgc, PGC_COLOURS + 4 * i + 2);
      t->Palette[i][2] = ifo_rb8(pgc, PGC_COLOURS + 4 * i + 3);
    }
    ++slot;
  }
  t->SubpictureCount = slot;
}

// The display shape of the title set's pictures: bits 3-2 of the video
// attributes, 0 for 4:3 and 3 for 16:9 (the other two values are reserved).
double display_aspect(const _IFO_BYTES& header) {
  switch ((ifo_rb8(header, VIDEO_ATTRIBUTES) >> 2) & 3) {
    case 0: return 4.0 / 3.0;
    case 3: return 16.0 / 9.0;
    default: return 0.0;
  }
}

void fill_title(const _IFO_FILE* ifo, int32_t i, _TITLE_INFO* t) {
  const _IFO_BYTES header = ifo_header(ifo);
  const _IFO_BYTES pgc = ifo_get_pgc(ifo, i);
  t->DisplayAspect = display_aspect(header);
  // A PGC outside the table has no streams: the control entries read as 0.
  fill_audio(header, pgc, t);
  fill_subpictures(header, pgc, t);

  uint8_t time[4] = {};
  t->CellCount = ifo_pgc_time(ifo, i, time);
  char text[64];
  std::snprintf(text, sizeof text, "[%02u] Length:%02u:%02u:%02u", static_cast<unsigned>(i), unsigned{time[0]},
                unsigned{time[1]}, unsigned{time[2]});
  t->Caption = src_strdup(text);

  if (t->CellCount > 0) {
    t->Cells = static_cast<_CELL_INFO*>(std::calloc(t->CellCount, sizeof(_CELL_INFO)));
    if (t->Cells == nullptr) {
      t->CellCount = 0;
      return;
    }
    t->SourceKind = 0;
    // Missing cell tables leave the cells zero-filled.
    ifo_read_cells(ifo, i, t->Cells);
  }
}

}  // namespace

void ifo_fill_titles(const _IFO_FILE* ifo) {
  src_clear_titles();
  const int32_t count = ifo_pgc_count(ifo);
  if (count <= 0) return;
  src_titles.Items = static_cast<_TITLE_INFO*>(std::calloc(count, sizeof(_TITLE_INFO)));
  if (src_titles.Items == nullptr) return;
  src_titles.Count = count;
  for (int32_t i = 0; i < count; ++i) fill_title(ifo, i, &src_titles.Items[i]);
}
