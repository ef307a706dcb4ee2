#include "host/hooks.h"

#include <cstdio>
#include <cstring>

#include "host/language.h"

std::atomic<MessageBoxHookFn> MessageBoxHook{nullptr};
char LastEngineError[256] = "";
void* (*dec_memcpy)(void* destination, const void* source, std::size_t count) = EngineCopyMemory;

namespace {
EngineHost g_host;
bool g_host_installed = false;
SylvoMultiLanguage* g_language = nullptr;
char g_error_text[4096];
}  // namespace

void EngineSetHost(const EngineHost* host) {
  g_host_installed = host != nullptr;
  g_host = host ? *host : EngineHost{};
}

const EngineHost* EngineGetHost() { return g_host_installed ? &g_host : nullptr; }

void EngineSetLanguage(SylvoMultiLanguage* language) { g_language = language; }

int EngineMessageBox(void* owner, const char* text, const char* caption, unsigned type) {
  // One read: the worker may clear the hook between a test and a call.
  if (MessageBoxHookFn hook = MessageBoxHook.load()) return hook(owner, text, caption, type);
  if (g_host.message_box) return g_host.message_box(owner, text, caption, type);
  // No window: the box cannot be answered, so keep its text on stderr.
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  return IDOK;
}

void EngineErrorBox(const char* text) {
  if (!text) text = "";
  // Longer texts are cut to what the buffer holds; the comparison stays
  // exact for every text that fits.
  if (std::strncmp(text, LastEngineError, sizeof LastEngineError - 1) == 0 &&
      std::strlen(text) == std::strlen(LastEngineError))
    return;
  void* owner = g_host.active_window ? g_host.active_window() : nullptr;
  EngineMessageBox(owner, text, EngineErrorCaption(), MB_ICONERROR);
  std::snprintf(LastEngineError, sizeof LastEngineError, "%s", text);
}

int EngineQuestionBox(void* owner, const char* text, const char* caption, unsigned type) {
  return EngineMessageBox(owner, text, caption, type);
}

void EngineStatusNote(const char*) {}

namespace {
// Sets whichever of the scan gauge and status panel the host has.
void ShowScan(int percent, const char* gauge_text, bool show_percent, const char* panel_text) {
  if (g_host.has_gauge && g_host.gauge_set) g_host.gauge_set(0, 100, percent, gauge_text, show_percent);
  if (g_host.has_status_panel && g_host.status_panel_set) g_host.status_panel_set(panel_text ? panel_text : "");
}
}  // namespace

void EngineScanBegin(const char* text) { ShowScan(0, "Scan... ", true, text); }

void EngineScanProgress(const char* text, int percent) { ShowScan(percent, "Scan... ", true, text); }

void EngineScanEnd() { ShowScan(0, "", false, ""); }

void EnginePumpMessages() {
  if (g_host.pump_messages) g_host.pump_messages();
}

const char* EngineErrorText(int number) {
  char id[16];
  std::snprintf(id, sizeof id, "%d", number);
  g_error_text[0] = 0;
  SylvoMultiLanguage* language = g_language;
  if (!language) {
    // Without a window (tools, tests) the engine still speaks: it reads the
    // built-in text, loaded once.
    static SylvoMultiLanguage builtin;
    static const bool loaded = SylvoLoadBuiltinLanguage(builtin);
    (void)loaded;
    language = &builtin;
  }
  {
    _bufferPtr<char> text = language->GetString(id, "");
    if (text.data) std::snprintf(g_error_text, sizeof g_error_text, "%s", text.data);
  }
  return g_error_text;
}

const char* EngineErrorCaption() { return "Sylvo Disc Studio Error"; }

void* EngineCopyMemory(void* destination, const void* source, std::size_t count) {
  // The odd bytes first, then whole 32-bit words.
  auto* d = static_cast<unsigned char*>(destination);
  auto* s = static_cast<const unsigned char*>(source);
  std::size_t head = count % 4;
  for (std::size_t i = 0; i < head; ++i) d[i] = s[i];
  // memcpy must never see a null pointer, not even for no bytes: an empty
  // payload may come without a buffer.
  if (count > head) std::memcpy(d + head, s + head, count - head);
  return destination;
}

void InstallEngineCopy() { dec_memcpy = EngineCopyMemory; }
