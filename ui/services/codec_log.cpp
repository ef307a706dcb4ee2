#include "ui/services/codec_log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

QMutex CodecLogLock;
QStringList CodecLog;
CodecLogFn SavedLogCallback = nullptr;

namespace {

std::atomic<CodecLogFn> current_callback{&av_log_default_callback};

// The line being assembled. Each thread has its own: the encoders' threads log
// too, and a shared line would mix their pieces.
// Text bytes a line keeps before its newline: with the newline and a
// terminating zero it fills kCodecLogLineSize.
constexpr size_t kLineTextMax = kCodecLogLineSize - 2;

struct PendingLine {
  std::string text;    // pieces so far, at most kLineTextMax bytes
  int line_start = 1;  // the next piece starts a new line
};
thread_local PendingLine pending;

// Appends up to the line's room, never splitting a UTF-8 sequence.
void AppendBounded(std::string& line, const char* piece, size_t length) {
  const size_t room = kLineTextMax - std::min(line.size(), kLineTextMax);
  if (length > room) {
    length = room;
    while (length > 0 && (static_cast<unsigned char>(piece[length]) & 0xC0) == 0x80) --length;
  }
  line.append(piece, length);
}

}  // namespace

void CodecLogCallback(void* context, int level, const char* format, va_list args) {
  if (!format) return;
  if (pending.line_start) pending.text.clear();
  char buffer[kCodecLogLineSize];
  // The library writes the "[name @ address] " prefix itself when line_start
  // is set, and sets line_start to whether this piece ends the line.
  const int needed = av_log_format_line2(context, level, format, args, buffer, kCodecLogLineSize, &pending.line_start);
  if (needed < 0) return;
  const bool cut = needed >= kCodecLogLineSize;
  // A cut message lost its last character, so the library cannot tell a line
  // end; the format's own newline says it then.
  if (cut) pending.line_start = std::strchr(format, '\n') != nullptr;
  AppendBounded(pending.text, buffer, std::strlen(buffer));
  if (!pending.line_start) return;
  if (pending.text.empty() || pending.text.back() != '\n') pending.text.push_back('\n');
  const QString entry = QString::fromUtf8(pending.text.data(), static_cast<qsizetype>(pending.text.size()));
  QMutexLocker lock(&CodecLogLock);
  CodecLog.append(entry);
}

void CodecLogSetCallback(CodecLogFn callback) {
  current_callback.store(callback);
  av_log_set_callback(callback);
}

CodecLogFn CodecLogCurrentCallback() { return current_callback.load(); }

void CodecLogRememberCallback() { SavedLogCallback = CodecLogCurrentCallback(); }

void CodecLogInstall() { CodecLogSetCallback(&CodecLogCallback); }

void CodecLogRestoreCallback() { CodecLogSetCallback(SavedLogCallback ? SavedLogCallback : &av_log_default_callback); }

QStringList CodecLogEntriesFrom(qsizetype first) {
  QMutexLocker lock(&CodecLogLock);
  if (first < 0) first = 0;
  return first >= CodecLog.size() ? QStringList() : CodecLog.mid(first);
}
