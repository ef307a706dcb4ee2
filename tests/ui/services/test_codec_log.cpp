// The codec log gathers the codec library's messages, sent through av_log,
// into whole lines.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ui/services/codec_log.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

namespace {

// A logging context as the library sees one: a struct that starts with its class.
struct FakeContext {
  const AVClass* av_class;
};
AVClass MakeClass(const char* name) {
  AVClass c{};
  c.class_name = name;
  c.item_name = av_default_item_name;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}
const AVClass kEncoderClass = MakeClass("fake-encoder");
const AVClass kMuxerClass = MakeClass("fake-muxer");

QString Prefix(const FakeContext& context) {
  return QString::asprintf("[%s @ %p] ", context.av_class->class_name, static_cast<const void*>(&context));
}

class CodecLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clear();
    CodecLogInstall();
  }
  void TearDown() override {
    CodecLogSetCallback(&av_log_default_callback);
    Clear();
  }
  static void Clear() {
    QMutexLocker lock(&CodecLogLock);
    CodecLog.clear();
  }
  // From here on the library logs as it does while frames are encoded.
  static void Encoding() { CodecLogSetCallback(&CodecLogFramesCallback); }
  // Back to the set-up's callback.
  static void SetUpAgain() { CodecLogInstall(); }
  static QStringList Entries() { return CodecLogEntriesFrom(0); }
  FakeContext encoder{&kEncoderClass};
  FakeContext muxer{&kMuxerClass};
};

TEST_F(CodecLogTest, PartialLineThenLineEndMakeOneEntryWithTheFirstPrefix) {
  av_log(&encoder, AV_LOG_INFO, "bitrate %d", 1150);
  EXPECT_TRUE(Entries().isEmpty());
  av_log(&muxer, AV_LOG_WARNING, " kbit/s, %s\n", "VideoCD");
  EXPECT_EQ(Entries(), QStringList{Prefix(encoder) + "bitrate 1150 kbit/s, VideoCD\n"});
}

TEST_F(CodecLogTest, LinesStartWithTheirContextsPrefixOrNone) {
  av_log(&encoder, AV_LOG_ERROR, "one\n");
  av_log(nullptr, AV_LOG_INFO, "two\n");
  av_log(&muxer, AV_LOG_INFO, "three\r");  // progress lines end in a carriage return
  av_log(&muxer, AV_LOG_INFO, "four\n");
  EXPECT_EQ(Entries(),
            (QStringList{Prefix(encoder) + "one\n", "two\n", Prefix(muxer) + "three\r\n", Prefix(muxer) + "four\n"}));
}

TEST_F(CodecLogTest, EveryLevelIsLogged) {
  const int old_level = av_log_get_level();
  av_log_set_level(AV_LOG_QUIET);
  for (int level : {AV_LOG_PANIC, AV_LOG_ERROR, AV_LOG_INFO, AV_LOG_DEBUG, AV_LOG_TRACE}) {
    av_log(&encoder, level, "level %d\n", level);
  }
  av_log_set_level(old_level);
  EXPECT_EQ(Entries().size(), 5);
}

TEST_F(CodecLogTest, LinesFromTwoThreadsArriveWhole) {
  constexpr int kLines = 400;
  FakeContext* contexts[2] = {&encoder, &muxer};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([t, &contexts] {
      for (int i = 0; i < kLines; ++i) {
        av_log(contexts[t], AV_LOG_INFO, "thread %d line %d", t, i);
        av_log(contexts[t], AV_LOG_INFO, " middle");
        av_log(contexts[t], AV_LOG_INFO, " end %c\n", 'A' + t);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const QStringList entries = Entries();
  ASSERT_EQ(entries.size(), 2 * kLines);
  int next[2] = {0, 0};  // each thread's lines keep their order
  for (const QString& entry : entries) {
    const int t = entry.startsWith(Prefix(encoder)) ? 0 : 1;
    ASSERT_LT(next[t], kLines);
    EXPECT_EQ(entry,
              Prefix(*contexts[t]) + QString::asprintf("thread %d line %d middle end %c\n", t, next[t], 'A' + t));
    ++next[t];
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

TEST_F(CodecLogTest, LongMessagesAreKeptBounded) {
  const std::string ascii(20000, 'x');
  std::string wide;  // 2-byte UTF-8 characters, so a cut can land inside one
  for (int i = 0; i < 10000; ++i) wide += "\xC3\xA9";

  av_log(&encoder, AV_LOG_INFO, "%s\n", ascii.c_str());
  av_log(&encoder, AV_LOG_INFO, "%s", ascii.c_str());  // a long piece, then its line end
  av_log(&encoder, AV_LOG_INFO, " tail\n");
  av_log(&encoder, AV_LOG_INFO, "%s\n", wide.c_str());
  for (int i = 0; i < 50; ++i)
    av_log(&encoder, AV_LOG_INFO, "%s",
           "01234567890123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456"
           "78901234567890123456789012345678901234567890123456789012345678901234567890123456789");
  av_log(&encoder, AV_LOG_INFO, "\n");
  av_log(&encoder, AV_LOG_INFO, "next\n");

  const QStringList entries = Entries();
  ASSERT_EQ(entries.size(), 5);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const QByteArray utf8 = entries[i].toUtf8();
    EXPECT_LE(utf8.size(), kCodecLogLineSize - 1);
    EXPECT_GT(utf8.size(), kCodecLogLineSize - 8);
    EXPECT_TRUE(entries[i].startsWith(Prefix(encoder)));
    EXPECT_TRUE(entries[i].endsWith('\n'));
    EXPECT_EQ(entries[i].count('\n'), 1);
    EXPECT_FALSE(entries[i].contains(QChar::ReplacementCharacter));
  }
  EXPECT_EQ(entries[0], Prefix(encoder) + QString(kCodecLogLineSize - 2 - Prefix(encoder).size(), 'x') + '\n');
  EXPECT_EQ(entries[4], Prefix(encoder) + "next\n");
}

TEST_F(CodecLogTest, SavedCallbackIsPutBack) {
  static std::vector<std::string> received;
  received.clear();
  const CodecLogFn recorder = [](void*, int, const char* format, va_list) { received.push_back(format); };
  const CodecLogFn saved = SavedLogCallback;

  CodecLogSetCallback(recorder);  // the callback found at start-up
  CodecLogRememberCallback();
  EXPECT_EQ(SavedLogCallback, recorder);

  CodecLogInstall();
  EXPECT_EQ(CodecLogCurrentCallback(), &CodecLogCallback);
  av_log(&encoder, AV_LOG_INFO, "while opening\n");
  CodecLogRestoreCallback();
  EXPECT_EQ(CodecLogCurrentCallback(), recorder);
  av_log(&encoder, AV_LOG_INFO, "after the header\n");

  EXPECT_EQ(Entries(), QStringList{Prefix(encoder) + "while opening\n"});
  EXPECT_EQ(received, std::vector<std::string>{"after the header\n"});

  // With nothing remembered the library's own callback comes back.
  SavedLogCallback = nullptr;
  CodecLogInstall();
  CodecLogRestoreCallback();
  EXPECT_EQ(CodecLogCurrentCallback(), &av_log_default_callback);
  SavedLogCallback = saved;
}

TEST_F(CodecLogTest, EntriesFromAnIndex) {
  for (const char* line : {"a\n", "b\n", "c\n"}) av_log(nullptr, AV_LOG_INFO, "%s", line);
  EXPECT_EQ(CodecLogEntriesFrom(1), (QStringList{"b\n", "c\n"}));
  EXPECT_EQ(CodecLogEntriesFrom(3), QStringList{});
  EXPECT_EQ(CodecLogEntriesFrom(-2).size(), 3);
}

// While frames are encoded an encoder may warn on every picture; the log
// keeps one entry per kind of message with how often it came.
TEST_F(CodecLogTest, RepeatedEncodingMessagesAreCountedInOneEntry) {
  struct Case {
    const char* name;
    int times;
    int (*number)(int i);  // the message's number at the i-th time
    const char* expected;  // the entry after the prefix
  };
  const Case cases[] = {
      {"once", 1, [](int) { return 3; }, "warning, clipping 3 dct coefficients to -2048..2047\n"},
      {"twice", 2, [](int) { return 3; }, "warning, clipping 3 dct coefficients to -2048..2047 (repeated 2 times)\n"},
      {"thousands grouped", 14750, [](int) { return 3; },
       "warning, clipping 3 dct coefficients to -2048..2047 (repeated 14,750 times)\n"},
      {"numbers varying", 1000, [](int i) { return i % 7 + 1; },
       "warning, clipping 6 dct coefficients to -2048..2047 (repeated 1,000 times with other numbers; the last "
       "shown)\n"},
      {"a number growing digits", 12, [](int i) { return 1 << i; },
       "warning, clipping 2048 dct coefficients to -2048..2047 (repeated 12 times with other numbers; the last "
       "shown)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    SetUpAgain();
    av_log(&encoder, AV_LOG_INFO, "set-up line\n");
    Encoding();
    for (int i = 0; i < c.times; ++i)
      av_log(&encoder, AV_LOG_INFO, "warning, clipping %d dct coefficients to %d..%d\n", c.number(i), -2048, 2047);
    EXPECT_EQ(Entries(), (QStringList{Prefix(encoder) + "set-up line\n", Prefix(encoder) + c.expected}));
  }
}

TEST_F(CodecLogTest, InterleavedKindsAreCountedApartTheLatestLast) {
  Encoding();
  for (int i = 0; i < 500; ++i) {
    av_log(&encoder, AV_LOG_INFO, "clipping %d dct coefficients\n", 3);
    if (i % 5 == 0) av_log(&muxer, AV_LOG_WARNING, "queue input is backward in time\n");
  }
  av_log(&muxer, AV_LOG_WARNING, "queue input is backward in time\n");
  EXPECT_EQ(Entries(), (QStringList{Prefix(encoder) + "clipping 3 dct coefficients (repeated 500 times)\n",
                                    Prefix(muxer) + "queue input is backward in time (repeated 101 times)\n"}));
  // The same text from a context of another class is another kind; from
  // another context of the same class (an encoder's thread) the same kind,
  // at whatever address it lives.
  av_log(&muxer, AV_LOG_INFO, "clipping %d dct coefficients\n", 3);
  EXPECT_EQ(Entries().size(), 3);
  EXPECT_EQ(Entries().last(), Prefix(muxer) + "clipping 3 dct coefficients\n");
  std::vector<FakeContext> threads(40, FakeContext{&kEncoderClass});
  for (FakeContext& thread : threads) av_log(&thread, AV_LOG_INFO, "clipping %d dct coefficients\n", 3);
  const QStringList entries = Entries();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(
      entries.last(),
      Prefix(threads.back()) + "clipping 3 dct coefficients (repeated 540 times with other numbers; the last shown)\n");
}

// The set-up's messages stay in full however many there are; the encoding's
// keep the latest kinds only, so that the log does not grow with the title.
TEST_F(CodecLogTest, TheSetUpIsKeptInFullTheEncodingAsABoundedTail) {
  constexpr int kSetUpLines = 3 * kCodecLogEncodingEntries;
  for (int i = 0; i < kSetUpLines; ++i) av_log(&encoder, AV_LOG_DEBUG, "option %d\n", i);
  Encoding();
  // Kinds that differ in words, not only numbers: each is an entry of its own.
  constexpr int kKinds = 5 * kCodecLogEncodingEntries;
  auto word = [](int kind) {
    std::string w;
    for (int k = kind; w.empty() || k > 0; k /= 26) w.push_back(static_cast<char>('a' + k % 26));
    return w;
  };
  for (int kind = 0; kind < kKinds; ++kind) av_log(&encoder, AV_LOG_INFO, "note %s\n", word(kind).c_str());
  // The latest kinds come again and again.
  for (int round = 1; round < 40; ++round)
    for (int kind = kKinds - kCodecLogEncodingEntries; kind < kKinds; ++kind)
      av_log(&encoder, AV_LOG_INFO, "note %s\n", word(kind).c_str());
  QStringList entries = Entries();
  ASSERT_EQ(entries.size(), kSetUpLines + kCodecLogEncodingEntries);
  for (int i = 0; i < kSetUpLines; ++i) ASSERT_EQ(entries[i], Prefix(encoder) + QString("option %1\n").arg(i));
  // The tail holds the kinds seen last, in order, each counted over the rounds.
  for (qsizetype j = 0; j < kCodecLogEncodingEntries; ++j) {
    const int kind = kKinds - kCodecLogEncodingEntries + static_cast<int>(j);
    ASSERT_EQ(entries[kSetUpLines + j],
              Prefix(encoder) + QString::fromStdString("note " + word(kind) + " (repeated 40 times)\n"));
  }

  // A line of the next conversion's set-up ends the tail: what follows is
  // not counted into the entries before it, and the tail is bounded anew.
  SetUpAgain();
  av_log(&encoder, AV_LOG_INFO, "next set-up\n");
  Encoding();
  av_log(&encoder, AV_LOG_INFO, "note %s\n", word(kKinds - 1).c_str());
  entries = Entries();
  ASSERT_EQ(entries.size(), kSetUpLines + kCodecLogEncodingEntries + 2);
  EXPECT_EQ(entries[entries.size() - 2], Prefix(encoder) + "next set-up\n");
  EXPECT_EQ(entries.last(), Prefix(encoder) + QString::fromStdString("note " + word(kKinds - 1) + "\n"));
  EXPECT_EQ(entries[entries.size() - 3],
            Prefix(encoder) + QString::fromStdString("note " + word(kKinds - 1) + " (repeated 40 times)\n"));
}

TEST_F(CodecLogTest, EncodingLinesFromTwoThreadsAreCountedWhole) {
  Encoding();
  constexpr int kLines = 3000;
  FakeContext* contexts[2] = {&encoder, &muxer};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([t, &contexts] {
      for (int i = 0; i < kLines; ++i) {
        av_log(contexts[t], AV_LOG_INFO, "slice %d of thread %d", i % 4, t);
        av_log(contexts[t], AV_LOG_INFO, " done\n");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  QStringList entries = Entries();
  std::sort(entries.begin(), entries.end(), [&](const QString& a, const QString& b) {
    return a.startsWith(Prefix(encoder)) > b.startsWith(Prefix(encoder));
  });
  EXPECT_EQ(
      entries,
      (QStringList{
          Prefix(encoder) + "slice 3 of thread 0 done (repeated 3,000 times with other numbers; the last shown)\n",
          Prefix(muxer) + "slice 3 of thread 1 done (repeated 3,000 times with other numbers; the last shown)\n",
      }));
}

// Whoever empties the log (a test, a reset) leaves no stale count behind.
TEST_F(CodecLogTest, ALogEmptiedWhileEncodingStartsAFreshTail) {
  Encoding();
  for (int i = 0; i < 3; ++i) av_log(&encoder, AV_LOG_INFO, "again\n");
  Clear();
  av_log(&encoder, AV_LOG_INFO, "again\n");
  EXPECT_EQ(Entries(), QStringList{Prefix(encoder) + "again\n"});
}

}  // namespace
