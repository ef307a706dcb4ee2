// The codec log: the codec library's messages, gathered into whole lines for
// the whole of a conversion (the encoders' set-up, every frame, the trailer),
// and mirrored by the codec log window.
//
// CodecLogCallback runs on whatever thread the codec library logs from (the
// conversion worker and the encoders' own threads); the log window reads
// CodecLog on the UI thread. Both hold CodecLogLock for every access.
#pragma once
#include <QMutex>
#include <QStringList>
#include <cstdarg>

// The codec library's log callback type (av_log_set_callback).
using CodecLogFn = void (*)(void* context, int level, const char* format, va_list args);

// Bytes kept of one log line, its terminating zero included; longer messages
// are cut to fit.
inline constexpr int kCodecLogLineSize = 8192;

// Guards CodecLog.
extern QMutex CodecLogLock;
// Complete log lines, oldest first, each with its final newline. Only grows
// while the program runs.
extern QStringList CodecLog;
// The library's callback as found at start-up (CodecLogRememberCallback).
extern CodecLogFn SavedLogCallback;

// The log callback: assembles the calling thread's line from its pieces,
// starting each line with "[name @ address] " when the context has a class
// with an item name, and appends the line to CodecLog once a piece ends it.
// Every level is logged.
void CodecLogCallback(void* context, int level, const char* format, va_list args);

// Installs callback with av_log_set_callback and remembers it as the current
// one (the library cannot be asked which callback it has).
void CodecLogSetCallback(CodecLogFn callback);
// The callback last installed through CodecLogSetCallback; the library's
// default callback before that.
CodecLogFn CodecLogCurrentCallback();
// Start-up: stores the current callback in SavedLogCallback.
void CodecLogRememberCallback();
// Installs CodecLogCallback.
void CodecLogInstall();
// When a conversion ends: puts SavedLogCallback back (the library's default
// when none was remembered).
void CodecLogRestoreCallback();

// Copies the entries from index first on, under CodecLogLock.
QStringList CodecLogEntriesFrom(qsizetype first);
