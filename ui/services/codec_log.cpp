#include "ui/services/codec_log.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

QMutex CodecLogLock;
QStringList CodecLog;
quint64 CodecLogRewrites = 0;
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

// Adds a piece to the calling thread's line; true when the line is complete
// (pending.text then holds it with its final newline).
bool AssembleLine(void* context, int level, const char* format, va_list args) {
  if (!format) return false;
  if (pending.line_start) pending.text.clear();
  char buffer[kCodecLogLineSize];
  // The library writes the "[name @ address] " prefix itself when line_start
  // is set, and sets line_start to whether this piece ends the line.
  const int needed = av_log_format_line2(context, level, format, args, buffer, kCodecLogLineSize, &pending.line_start);
  if (needed < 0) return false;
  const bool cut = needed >= kCodecLogLineSize;
  // A cut message lost its last character, so the library cannot tell a line
  // end; the format's own newline says it then.
  if (cut) pending.line_start = std::strchr(format, '\n') != nullptr;
  AppendBounded(pending.text, buffer, std::strlen(buffer));
  if (!pending.line_start) return false;
  if (pending.text.empty() || pending.text.back() != '\n') pending.text.push_back('\n');
  return true;
}

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// One entry of the encoding's tail.
struct TailEntry {
  std::string kind;     // the line with each run of digits as one '#'
  std::string latest;   // the latest line of the kind, its newline included
  quint64 count = 0;    // lines of the kind since the entry was made
  bool varied = false;  // their numbers differed
};

// The current conversion's encoding tail: the records of CodecLog's last
// tail.size() entries, oldest first, when the log has not been changed
// behind the callbacks' back since (tail_end); guarded by CodecLogLock.
std::vector<TailEntry> tail;
qsizetype tail_end = 0;  // CodecLog's size after the tail's last change

std::string KindOf(const std::string& line) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto hex = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  std::string kind;
  kind.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    if (!digit(line[i])) {
      kind.push_back(line[i++]);
      continue;
    }
    // A number, or an address such as the prefix's "0x55d3a2b4c6e0" (its
    // letters too, so that two contexts of one class are one kind).
    kind.push_back('#');
    if (line[i] == '0' && i + 2 < line.size() && line[i + 1] == 'x' && hex(line[i + 2])) {
      for (i += 2; i < line.size() && hex(line[i]);) ++i;
    } else {
      while (i < line.size() && digit(line[i])) ++i;
    }
  }
  return kind;
}

// 14750 as "14,750".
std::string Grouped(quint64 n) {
  std::string digits = std::to_string(n), text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

QString EntryText(const TailEntry& e) {
  if (e.count < 2) return Utf8(e.latest);
  std::string text(e.latest, 0, e.latest.size() - 1);  // without its newline
  text += " (repeated " + Grouped(e.count) + " times";
  text += e.varied ? " with other numbers; the last shown)\n" : ")\n";
  return Utf8(text);
}

// Keeps an encoding line: counted in its kind's entry, which moves to the
// end, or appended as a new entry, the oldest of the tail making room.
// Holds CodecLogLock.
void KeepEncodingLine(const std::string& line) {
  std::string kind = KindOf(line);
  QMutexLocker lock(&CodecLogLock);
  // A log emptied or refilled by someone else starts a new tail.
  if (tail_end != CodecLog.size() || static_cast<qsizetype>(tail.size()) > CodecLog.size()) tail.clear();
  const qsizetype first = CodecLog.size() - static_cast<qsizetype>(tail.size());
  auto same = std::find_if(tail.begin(), tail.end(), [&](const TailEntry& e) { return e.kind == kind; });
  TailEntry entry;
  if (same != tail.end()) {
    entry = std::move(*same);
    entry.varied = entry.varied || entry.latest != line;
    CodecLog.removeAt(first + (same - tail.begin()));
    tail.erase(same);
    ++CodecLogRewrites;
  } else {
    entry.kind = std::move(kind);
    if (static_cast<qsizetype>(tail.size()) >= kCodecLogEncodingEntries) {
      CodecLog.removeAt(first);
      tail.erase(tail.begin());
      ++CodecLogRewrites;
    }
  }
  entry.latest = line;
  ++entry.count;
  CodecLog.append(EntryText(entry));
  tail.push_back(std::move(entry));
  tail_end = CodecLog.size();
}

}  // namespace

void CodecLogCallback(void* context, int level, const char* format, va_list args) {
  if (!AssembleLine(context, level, format, args)) return;
  const QString entry = Utf8(pending.text);
  QMutexLocker lock(&CodecLogLock);
  CodecLog.append(entry);
  // What comes after a set-up line is not counted into the entries before it.
  tail.clear();
  tail_end = CodecLog.size();
}

void CodecLogFramesCallback(void* context, int level, const char* format, va_list args) {
  if (AssembleLine(context, level, format, args)) KeepEncodingLine(pending.text);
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
