// What the conversion driver needs from the clip window that runs it: the
// window's copies of the item's settings, the few state fields the driver
// reads and writes, and the operations it calls (clip gathering, loaded
// state, preview scaling, message boxes and the window messages answered
// through the acknowledge handshake). The clip window's ClipSession
// implements it (the window, the batch and the conversion tests all run
// that session); a few tests implement it headless.
//
// Threads: the driver runs on the conversion worker. StopRequested is written
// by the UI thread; everything else is read and written by the worker while
// a conversion runs (the session refuses every call that would touch it
// until the worker has been joined).
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "common/settings_records.h"
#include "encoder/clip_ranges.h"
#include "engine/engine.h"

struct _ENC_OPTIONS;
struct AVFrame;

// Window messages of the clip window (answered by acknowledging).
enum : uint32_t {
  WM_LOAD_TITLE = 0x500,
  WM_CLIP_FRAME = 0x510,     // wParam: the preview _FRAME_INFO; lParam: status text
  WM_CLIP_PROGRESS = 0x511,  // wParam: frames done; lParam: slider position 0..500
  WM_CLIP_RANGE = 0x512,     // lParam: total frames
  WM_CLIP_STATE = 0x513,     // wParam: a _CLIP_STATE; lParam: text
  WM_CLIP_REDRAW = 0x514,
  WM_CLIP_MESSAGEBOX = 0x515,  // lParam: address of the int32 answer
};

// The states WM_CLIP_STATE reports.
enum _CLIP_STATE : int32_t {
  CLIP_STATE_ENDED = 0,    // the worker has ended (text: the button's caption, "Convert !")
  CLIP_STATE_DONE = 1,     // the conversion is done (text: how it ended)
  CLIP_STATE_STARTED = 2,  // the worker has started (text: the button's caption, "&Stop")
};

// How a conversion ended.
enum _CONVERT_RESULT : int32_t {
  CONVERT_DONE = 0,     // every range converted; the output is complete
  CONVERT_STOPPED = 1,  // the user stopped it; Text says how far it got and what became of the files
  CONVERT_FAILED = 2,   // no output was made (or kept); Text says why
  CONVERT_SKIPPED = 3,  // the target exists and the user kept it; nothing was written
};

struct _CONVERT_OUTCOME {
  _CONVERT_RESULT Result = CONVERT_FAILED;
  // "Convert complete", with what fell short; "Stopped at hh:mm:ss of
  // hh:mm:ss" with what became of the files; or the failure.
  std::string Text;
  std::string WrittenTo;          // the file the output was saved as ("" when none was kept)
  int32_t FramesDone = 0;         // frames handed to the encoders
  int32_t TotalFrames = 0;        // frames the ranges write (the progress range, as last announced)
  int32_t RangeFrames = 0;        // frames the ranges started were to write, each range counted alone
  int32_t DamageSkipped = 0;      // sectors of unreadable data the source skipped
  int32_t DataMissing = 0;        // sectors the title's IFO names that no VOB file holds (skipped)
  int32_t RangesSkipped = 0;      // ranges whose start could not be reached
  int32_t RangesShort = 0;        // ranges the source's data ended before their end
  bool AudioUndecodable = false;  // the audio track's format could not be decoded (silence)
  // Where the source's data ended in the title, and where the range it cut
  // short should have ended, in seconds (the first such range).
  double DataEndedAt = 0;
  double DataWantedTo = 0;
};

class ConversionSink {
 public:
  virtual ~ConversionSink() = default;

  // Turns the window's clips into the ranges to convert (merged, with
  // their sectors and where they really begin and end).
  virtual void GatherCheckedClips(std::vector<ClipRange>* ranges) = 0;
  // Records an engine result (nonzero: the session is open); may change the
  // window's control states. Called on the worker with every engine result.
  virtual void SetTitleLoaded(int32_t result) = 0;
  // Opens the window's decode session again with its settings, after the
  // engine closed it at the end of the data, so that a further range can
  // seek; returns the engine's result. Called on the worker.
  virtual int32_t ReopenSession() = 0;
  // Scales a decoded frame into the preview planes (FrameWidth x FrameHeight
  // of the window's settings copy). Called only for the frames posted in
  // WM_CLIP_FRAME, just before they are posted.
  virtual void ScaleFrame(const _FRAME_INFO& frame, int32_t width, int32_t height, _FRAME_INFO* preview) = 0;
  // Shows a message box on the UI thread while the worker waits; returns the
  // button pressed.
  virtual int WorkerMessageBox(const char* text, unsigned type, const char* caption) = 0;
  // Posts one window message and waits until the UI thread has handled it
  // (the acknowledge handshake). wparam/lparam as listed above; texts and
  // frames stay valid until this returns.
  virtual void SendClipMessage(uint32_t message, intptr_t wparam, intptr_t lparam) = 0;

  // --- Window state the driver reads and writes ---
  _SOURCE_SETTINGS Source{};              // the window's copy of the item's source settings
  _CONVERT_SETTINGS Convert{};            // the window's copy; FrameWidth/Height are the preview size
  _ENC_OPTIONS* Options = nullptr;        // the item's own option record, used in place
  int32_t TitleLoaded = 0;                // nonzero while the engine holds an open session
  std::atomic<int32_t> StopRequested{0};  // set by the Stop button (UI thread)
  int32_t ConvertRunning = 0;             // 1 while the range loop runs
  int32_t CurrentSector = 0;              // sector of the range being started
  int32_t PreviewReady = 0;               // 1 after a run: the preview may draw the engine's frame
  int64_t ConvertClock = 0;               // presentation time of the current frame, microseconds
  AVFrame* ConvertPicture = nullptr;      // the picture being encoded
  int32_t AudioStartPending = 1;          // the first audio is not yet aligned to the clock
  // Nobody is there to answer (a batch): the driver asks no question, and
  // an existing target is replaced only when ReplaceExisting says so (the
  // batch asked before it started); otherwise the item is skipped.
  bool Unattended = false;
  bool ReplaceExisting = false;

  // The codec library's log goes to CodecLogCallback (when set) for the
  // whole conversion: every message while the codecs open and the header is
  // written; from the first frame to the trailer and the codecs' release,
  // the messages of the levels the library would print itself
  // (av_log_get_level). SavedLogCallback (the library's own when null) is
  // put back when the conversion returns. From the first frame on the
  // messages go to CodecLogFramesCallback instead when it is set (a log that
  // keeps the encoding's messages bounded). The callbacks must be safe to
  // call from any thread: the encoders' own threads log through them too.
  using LogCallback = void (*)(void* object, int level, const char* format, va_list args);
  LogCallback CodecLogCallback = nullptr;
  LogCallback CodecLogFramesCallback = nullptr;
  LogCallback SavedLogCallback = nullptr;
};

// Converts the checked clips of the title loaded in the window into one
// output file on the window's option record. Runs on the worker; reports to
// the window through its messages and returns how it ended.
_CONVERT_OUTCOME enc_run_conversion(ConversionSink* window);

// Called before the pass with the pass count and index, 0 and the first
// sector; the pass loop ends when it returns 0, so one pass runs (two-pass
// encoding is two conversions with pass 1 and pass 2).
int32_t enc_pass_hook(ConversionSink* window, int32_t passes, int32_t pass, int32_t reserved, int32_t sector);
