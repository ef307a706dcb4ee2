// The language text parser and the built-in engine messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/language.h"

namespace {

// Load from a std::string (the parser writes into its text).
bool LoadText(SylvoMultiLanguage& lang, const std::string& text) {
  // Load writes into its text, so the string is copied into a writable buffer with a closing NUL.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  return lang.Load(buffer.data());
}

std::string Get(const SylvoMultiLanguage& lang, const char* id, const char* fallback = "") {
  // GetString's data can be null, for example with a nullptr fallback, so null is mapped to an
  // empty string.
  _bufferPtr<char> s = lang.GetString(id, fallback);
  return s.data ? s.data : "";
}

// Walks children by name from the root and gives null when a step is missing or passes through a
// property that is not an object.
const SylvoMultiProperty* Path(const SylvoMultiObj* obj, std::initializer_list<const char*> names) {
  const SylvoMultiProperty* node = obj;
  for (const char* n : names) {
    if (!node || !node->IsObject) return nullptr;
    node = static_cast<const SylvoMultiObj*>(node)->FindChild(n);
  }
  return node;
}

TEST(LanguageText, BuiltinTextHasEveryEngineMessage) {
  SylvoMultiLanguage lang;
  ASSERT_TRUE(SylvoLoadBuiltinLanguage(lang));
  EXPECT_EQ(lang.LastError, 0);
  ASSERT_NE(lang.Strings, nullptr);
  const std::pair<int, const char*> expected[] = {
      {0, "Unknown Error"},
      {1, "Frames Buffer Overflow"},
      {2, "Detect unknown audio track"},
      {3, "Audio format not supported"},
      {4, "Can't initialize MPEG2 decoder"},
      {5, "Ocurred error while reading DVD video"},
      {6, "Ocurred error while seeking DVD video"},
      {7, "Scanning vob file"},
      {8, "Scanning"},
      {9, "Cannot found sequence header."},
      {11, "Ocurred error while writing file"},
      {12, "No enough memory to allocate for reading."},
      {13, "Can't read"},
      {15, "Failed to open IFO"},
      {17, "Width or Height can be zero."},
  };
  for (const auto& [n, text] : expected) EXPECT_EQ(Get(lang, std::to_string(n).c_str()), text) << n;
  EXPECT_FALSE(Get(lang, "14").empty());
  // Lookups match names exactly as text, so "017" does not find 17; 10, 16 and 18 are absent.
  for (const char* missing : {"10", "16", "18", "017"}) EXPECT_EQ(Get(lang, missing), "") << missing;
}

TEST(LanguageText, FailedLoadYieldsDefaults) {
  SylvoMultiLanguage lang;
  ASSERT_TRUE(SylvoLoadBuiltinLanguage(lang));
  EXPECT_FALSE(LoadText(lang, ":+Strings\n1 = \"x\"\n:-\n:-\n"));
  EXPECT_EQ(lang.LastError, 2);
  EXPECT_EQ(lang.LineNumber, 4);
  // A failed load discards everything, including the built-in texts loaded before it.
  EXPECT_EQ(lang.Strings, nullptr);
  EXPECT_EQ(lang.Children.count, 0);
  EXPECT_EQ(Get(lang, "1", nullptr), "");
  // An absent name yields the fallback; a nullptr fallback yields null data, which Get turns into
  // "".
  EXPECT_EQ(Get(lang, "1", "fallback"), "fallback");
}

TEST(LanguageText, LineEndsOfEveryKind) {
  // The cases cover CRLF, LF, CR alone, and blank lines; a missing final line end and an unclosed
  // Strings are both accepted.
  for (const char* text : {":+Strings\r\n1 = \"a\"\r\n2=7\r\n:-\r\n", ":+Strings\n1 = \"a\"\n2=7\n:-\n",
                           ":+Strings\r1 = \"a\"\r2=7\r:-", ":+Strings\r\n\n\n1 = \"a\"\r\n2=7"}) {
    SylvoMultiLanguage lang;
    ASSERT_TRUE(LoadText(lang, text)) << text;
    EXPECT_EQ(Get(lang, "1"), "a");
    EXPECT_EQ(Get(lang, "2"), "7");
  }
}

TEST(LanguageText, LineLengthLimit) {
  SylvoMultiLanguage lang;
  std::string fits = "a = \"" + std::string(4096 - 6, 'x') + "\"";
  ASSERT_EQ(fits.size(), 4096u);
  EXPECT_TRUE(LoadText(lang, ";first\r\n" + fits + "\r\n"));
  EXPECT_FALSE(LoadText(lang, ";first\r\n" + fits + " \r\n"));
  EXPECT_EQ(lang.LastError, 1);
  EXPECT_EQ(lang.LineNumber, 2);
}

struct ValueCase {
  const char* line;  // assignment of v inside Strings
  bool ok;
  const char* text;  // GetString result when ok
};

TEST(LanguageText, ValueForms) {
  const ValueCase cases[] = {
      {R"(v = "say \"hi\" now")", true, "say \"hi\" now"},
      {R"(v = 'it\'s')", true, "it's"},
      {R"(v = "a\nb\Rc\\d")", true, "a\nb\rc\\d"},
      {R"(v = "tail\\")", false, ""},  // the escaped backslash still escapes the quote
      {R"(v = "open)", false, ""},
      {R"(v = "done" trailing words)", true, "done"},
      {"v = 0x1F", true, "31"},
      {"v = 0X", true, "0"},
      {"v = 0x123456789", true, "591751049"},  // only the last eight digits count
      {"v = 2.5", true, "2.5"},
      {"v = .5", true, "0.5"},
      {"v = 1.", true, "1"},
      {"v =", true, "0"},
      {"v = ; comment", true, "0"},
      {"v = 12 words after", true, "12"},
      {"v = 5x", false, ""},
      {"v = -1", false, ""},
      {"v = 1e3", false, ""},
      {"v = 1.2.3", false, ""},
      {"v 5", false, ""},
      {"v\t=\t\"tabs\"", true, "tabs"},
  };
  for (const ValueCase& c : cases) {
    SylvoMultiLanguage lang;
    // Each case is wrapped in a Strings object, and failures are always error 2.
    bool ok = LoadText(lang, std::string(":+Strings\n") + c.line + "\n:-\n");
    EXPECT_EQ(ok, c.ok) << c.line;
    if (ok) EXPECT_EQ(Get(lang, "v"), c.text) << c.line;
    else EXPECT_EQ(lang.LastError, 2) << c.line;
  }
}

TEST(LanguageText, ObjectsAndPaths) {
  SylvoMultiLanguage lang;
  // Reopening A merges into it and replaces x; the dotted line makes B and C; only the exact name
  // "Columns" makes a SylvoMultiColumns; the final Strings is left open.
  ASSERT_TRUE(LoadText(lang,
                       ":+A extra words\n x = 1\n:-\n:+A\n x = 2\n y = 3\n:-\n"
                       "B.C.d = \"deep\"\ne = 4\n:+Columns\n:-\n:+columns\n:-\n:+Strings\n"));
  const SylvoMultiProperty* a = Path(&lang, {"A"});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(static_cast<const SylvoMultiObj*>(a)->Children.count, 2) << "A was reopened, x replaced";
  EXPECT_EQ(Path(&lang, {"A", "x"})->Value.integer, 2);
  ASSERT_NE(Path(&lang, {"B", "C", "d"}), nullptr);
  ASSERT_NE(Path(&lang, {"e"}), nullptr) << "a dotted path opens nothing";
  EXPECT_NE(dynamic_cast<const SylvoMultiColumns*>(Path(&lang, {"Columns"})), nullptr);
  EXPECT_EQ(dynamic_cast<const SylvoMultiColumns*>(Path(&lang, {"columns"})), nullptr);
  EXPECT_NE(lang.Strings, nullptr) << "an object left open at the end is closed";
}

TEST(LanguageText, NameConflictsAndStrayLines) {
  // Each line breaks a naming or syntax rule, and all of them fail with error 2.
  const char* failing[] = {
      "x = 1\n:+x\n",      // object over a plain property
      ":+x\n:-\nx = 1\n",  // plain property over an object
      "x = 1\nx.y = 2\n",  // a path through a plain property
      ":-\n",              // nothing open
      ": +A\n",            // blank between : and +
      ":*\n",
      "=5\n",
      "#x\n",
      ":+A.B\n",  // a name must end in a blank, ; or the line end
  };
  for (const char* text : failing) {
    SylvoMultiLanguage lang;
    EXPECT_FALSE(LoadText(lang, text)) << text;
    EXPECT_EQ(lang.LastError, 2) << text;
  }
}

}  // namespace
