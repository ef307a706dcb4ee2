// The codec log: the codec library's messages, gathered into whole lines for
// the whole of a conversion (the encoders' set-up, every frame, the trailer),
// and mirrored by the codec log window.
//
// The set-up's messages are kept in full. The encoding's messages (from the
// first frame on) are kept as a bounded tail: a message of a kind already in
// the tail is counted in that entry instead of stored again, so that an
// encoder that warns on every picture does not make the log grow with the
// title.
//
// CodecLogCallback and CodecLogFramesCallback run on whatever thread the codec
// library logs from (the conversion worker and the encoders' own threads);
// the log window reads CodecLog on the UI thread. All hold CodecLogLock for
// every access.
#pragma once
#include <QMutex>
#include <QStringList>
#include <cstdarg>

// The codec library's log callback type (av_log_set_callback).
using CodecLogFn = void (*)(void* context, int level, const char* format, va_list args);

// Bytes kept of one log line, its terminating zero included; longer messages
// are cut to fit.
inline constexpr int kCodecLogLineSize = 8192;

// Entries the encoding's messages of one conversion keep at most: the kinds
// seen last; the kind seen least recently makes room for a new one.
inline constexpr qsizetype kCodecLogEncodingEntries = 200;

// Guards CodecLog and CodecLogRewrites.
extern QMutex CodecLogLock;
// Complete log lines, oldest first, each with its final newline.
extern QStringList CodecLog;
// Raised whenever an entry already in CodecLog changes, moves or goes (a
// repeat counted, the encoding's tail trimmed); appending does not raise it.
// A reader that copied entries by index copies the whole log again when it
// changed.
extern quint64 CodecLogRewrites;
// The library's callback as found at start-up (CodecLogRememberCallback).
extern CodecLogFn SavedLogCallback;

// The log callback: assembles the calling thread's line from its pieces,
// starting each line with "[name @ address] " when the context has a class
// with an item name, and appends the line to CodecLog once a piece ends it.
// Every level is logged.
void CodecLogCallback(void* context, int level, const char* format, va_list args);

// The log callback while frames are encoded: assembles lines as
// CodecLogCallback does, but keeps them in the conversion's encoding tail.
// Messages of one kind (the same text once every number, and every address
// such as the prefix's, is taken as one) share one entry, moved to the end
// at every repeat and showing the latest message with how often the kind
// came:
//   "<text> (repeated 14,750 times)" when every one read the same,
//   "<text> (repeated 14,750 times with other numbers; the last shown)"
// when their numbers differed. At most kCodecLogEncodingEntries entries are
// kept; a line logged through CodecLogCallback ends the tail, and the next
// encoding message starts a new one.
void CodecLogFramesCallback(void* context, int level, const char* format, va_list args);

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
