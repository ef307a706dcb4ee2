// The per-item settings records shared by the main window, the clip window,
// the options wizard and the conversion loop: _CONVERT_SETTINGS (output and
// preview settings), _SOURCE_SETTINGS (source and decode settings) and
// _CLIP_INFO (one clip of a loaded title). Each is copied whole where
// settings travel; a window works on copies and writes back what it owns.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One clip of the loaded title.
struct _CLIP_INFO {
  int32_t StartSector;  // sector (2048 bytes from the start of the first VOB file) where the clip starts
  int32_t EndSector;    // sector where the clip ends
  uint32_t StartTime;   // start, whole seconds from the start of the title
  uint32_t EndTime;     // end, whole seconds
  uint8_t Checked;      // nonzero: the clip takes part in the conversion
  char Name[100];       // zero-terminated text shown in the clip list
};

// Output and preview settings of an item. Many fields only remember what the
// wizard's output page showed; the file really written is described by the
// item's encoder option record.
struct _CONVERT_SETTINGS {
  char OutputName[1024];       // old-style output file name; as long as the option record's output name
  int32_t OutputKind;          // 0 VCD, 1 SVCD, 2 AVI
  int32_t VideoBitrate;        // kbit/s
  int32_t MaxBitrate;          // kbit/s
  int32_t AudioBitrateChoice;  // 1-based position in the wizard's audio bit-rate list (11: 224)
  int32_t Quality;             // position in the wizard's quality list
  int32_t FrameWidth;          // output width; the clip window's copy holds the preview width
  int32_t FrameHeight;         // output height, as FrameWidth
  int32_t ConvertRatio;        // 0 letter box, 1 medium, 2 pan scan, 3 full, 4 custom crop
  int32_t ScalerKernel;        // preview scaler kernel
  int32_t PreviewInterval;     // preview refreshed every this many converted frames; 0 never
  int32_t VideoEnabled;        // the wizard's "Enable Video" box
  int32_t AviAudio;            // position in the wizard's AVI audio list
  char AviCodecName[128];      // the wizard's AVI codec choice as text
  uint32_t AviCodecTag[2];     // the two words of the chosen AVI codec entry
  int32_t VolumeSize;          // MB, for split mode 5
  int32_t SplitMode;           // 0 infinite ... 5 custom size
  int32_t CustomRatioActive;   // preview draws through the custom crop path
  double CropLeft;             // custom crop rectangle, fractions of the source width/height
  double CropTop;
  double CropBottom;
  double CropRight;
  int32_t EnableSecond;  // the wizard's "Enable 2nd" box
};

// Source and decode settings of an item; the fields feed dec_open in the
// order of its arguments (see OpenDecodeSession in the user interface).
struct _SOURCE_SETTINGS {
  std::string IfoPath;             // IFO file of a DVD title set; empty for plain files
  std::string Ac3DumpName;         // raw AC-3 file of the AC-3-to-file audio mode
  int32_t FileCount;               // entries in Files
  std::vector<std::string> Files;  // the plain file, or the title set's VOB files
  int32_t SourceMode;              // source mode of the source reader and the plain scan
  int32_t IncludeMenuVob;          // nonzero: a title set's VOB list starts at number 0
  int32_t AudioTrack;              // 0-based audio slot of the chosen title
  int32_t SubtitleTrack;           // 0 none, k the k-th subpicture slot
  int32_t AudioMode;               // the engine's audio handling choice
  uint8_t AudioStream;             // stream number of AudioTrack, resolved before an open
  int8_t SubpictureStream;         // stream number of SubtitleTrack, negative for none
  int32_t SubtitleOffset;          // vertical subtitle offset in lines
  int32_t DriveAccess;             // 1 read the disc raw through the drive
  int32_t FrameRateIndex;          // output rate, index into FrameRateTable
  int32_t Detect24Hz;              // detect progressive 24 Hz material
  int32_t Force24Hz;               // force progressive 24 Hz
  double AudioGain;                // audio gain (the wizard's "Volume")
  int32_t TitleIndex;              // 0-based title (program chain) to convert
  int32_t CameraAngle;             // 0 all, 1..15 the angle number
  int32_t IdctChoice;              // inverse DCT of the video decoder
  int32_t PaletteColours;          // 1 subtitles in the title's palette colours
  int32_t LumaFilter;              // luma gain/offset filter on
  int32_t LumaGain;                // 1/128 units
  int32_t LumaOffset;              // luma offset
  int32_t AvSync;                  // audio/video synchronisation on
  int32_t FieldOperation;          // 0 none, 1 odd field, 2 even field, 3 interpolate
  int32_t ReadBufferMB;            // read buffer of the source reader
  int32_t RipFlag;                 // rip-to-file flag of the source reader
  int32_t ReaderOption;            // a further reader flag without effect
  int32_t SurroundDownmix;         // "Dolby surround" downmix of multichannel audio
  double Duration;                 // seconds of title TitleIndex
  double SourceFrameRate;          // filled by the session open
  int32_t SourceWidth;             // filled by the session open
  int32_t SourceHeight;            // filled by the session open
  int32_t ChromaFormat;            // 1 4:2:0, 2 4:2:2, 3 4:4:4; filled by the session open
  double DisplayAspect;            // display width / height of the pictures: the title set's (4:3, 16:9),
                                   // else the sequence header's; 0 unknown; filled by the session open
  int32_t AudioFormat;             // DVD audio format code of AudioTrack
  int32_t CurrentSector;           // the clip window's current position
};

// Zero-fills a source settings record and sets its defaults.
void InitSourceSettings(_SOURCE_SETTINGS* settings);

// The luma value black takes in the output: 16, or with the luma filter on
// what its gain and offset make of 16, held to 0..255 (a negative offset
// darkens to 0; it never wraps round to white).
uint8_t LumaBlackLevel(const _SOURCE_SETTINGS& settings);
// Zero-fills an output settings record and sets its defaults (the output
// name "none.mpg", or "none.avi" for the AVI kind). The caller clears the
// engine's stop flags where a new item starts.
void InitConvertSettingsRecord(_CONVERT_SETTINGS* settings);
// Sets the AVI codec choice to "None".
void InitConvertSettingsExtras(_CONVERT_SETTINGS* settings);
// Stores the file list (FileCount follows it).
void SetSourceFiles(_SOURCE_SETTINGS* settings, std::vector<std::string> files);
