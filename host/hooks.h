// Host hooks: the only way the engine (DVD source, stream decoder) and the
// encoder driver reach the user. Plain functions; a window host installed by
// the user interface (or a recording host in tests) does the showing.
#pragma once
#include <atomic>
#include <cstddef>

// Message box types and answers, with the values the engine passes around.
enum : unsigned {
  MB_OK = 0x00,
  MB_OKCANCEL = 0x01,
  MB_YESNO = 0x04,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// What a window layer provides. Every member may be left null.
struct EngineHost {
  // Shows a modal box; returns the button pressed.
  int (*message_box)(void* owner, const char* text, const char* caption, unsigned type) = nullptr;
  // The window that owns engine error boxes (the active window).
  void* (*active_window)() = nullptr;
  // Scan gauge: range, position, progress text and whether a percentage shows.
  void (*gauge_set)(int minimum, int maximum, int value, const char* text, bool show_percent) = nullptr;
  // Scan status panel text.
  void (*status_panel_set)(const char* text) = nullptr;
  // Dispatches pending events of the calling thread.
  void (*pump_messages)() = nullptr;
  // True when a gauge / status panel is attached (ScanGauge / ScanStatusPanel).
  bool has_gauge = false;
  bool has_status_panel = false;
};

// Installs the window layer (null removes it: boxes then answer IDOK silently
// after writing to stderr, scans and pumping do nothing).
void EngineSetHost(const EngineHost* host);
const EngineHost* EngineGetHost();

// Worker redirection of message boxes (set while a conversion runs). The
// conversion worker sets and clears it while the UI thread may show a box,
// so it is read and written atomically.
using MessageBoxHookFn = int (*)(void* owner, const char* text, const char* caption, unsigned type);
extern std::atomic<MessageBoxHookFn> MessageBoxHook;

// The last text shown by EngineErrorBox; emptied by the encoder driver after
// a successful header.
extern char LastEngineError[256];

int EngineMessageBox(void* owner, const char* text, const char* caption, unsigned type);
// Shows text once: the same text as the previous error is not shown again.
void EngineErrorBox(const char* text);
int EngineQuestionBox(void* owner, const char* text, const char* caption, unsigned type);
void EngineStatusNote(const char* text);
void EngineScanBegin(const char* text);
void EngineScanProgress(const char* text, int percent);
void EngineScanEnd();
void EnginePumpMessages();
// Numbered engine message from the language text ("" when missing). The
// result lives in one static buffer, overwritten by the next call.
const char* EngineErrorText(int number);
const char* EngineErrorCaption();
// The engine's plane and sample copy routine.
void* EngineCopyMemory(void* destination, const void* source, std::size_t count);
void InstallEngineCopy();

// The copy routine the stream decoder uses for planes and samples.
extern void* (*dec_memcpy)(void* destination, const void* source, std::size_t count);

class SylvoMultiLanguage;
// The language object EngineErrorText reads (owned by the main window; tests
// may install their own). Null reads as an empty text.
void EngineSetLanguage(SylvoMultiLanguage* language);
