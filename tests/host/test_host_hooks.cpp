// The engine's host hooks, driven through a recording host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/hooks.h"
#include "host/language.h"

namespace {

// Each hook call is stored as one joined string, so a test can compare whole call sequences with a
// single EXPECT_EQ.
struct Recorder {
  std::vector<std::string> boxes;  // "caption|text|type"
  std::vector<std::string> gauge;  // "min,max,value,text,percent"
  std::vector<std::string> panel;
};
// The hooks are plain functions, so they reach the fixture's recorder through this global; SetUp
// sets it and TearDown clears it.
Recorder* rec = nullptr;

int RecordBox(void*, const char* text, const char* caption, unsigned type) {
  rec->boxes.push_back(std::string(caption) + "|" + text + "|" + std::to_string(type));
  // Acting like an OK press, this IDOK is passed back by EngineQuestionBox when no MessageBoxHook
  // is set.
  return IDOK;
}
void RecordGauge(int minimum, int maximum, int value, const char* text, bool percent) {
  rec->gauge.push_back(std::to_string(minimum) + "," + std::to_string(maximum) + "," + std::to_string(value) + "," +
                       text + "," + (percent ? "1" : "0"));
}
void RecordPanel(const char* text) { rec->panel.push_back(text); }

class HostHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = &recorder;
    EngineHost host;
    host.message_box = RecordBox;
    host.gauge_set = RecordGauge;
    host.status_panel_set = RecordPanel;
    // Both flags are needed: with them unset, the gauge and panel hooks are installed but draw
    // nothing.
    host.has_gauge = true;
    host.has_status_panel = true;
    EngineSetHost(&host);
    // Clearing LastEngineError stops the repeat check from hiding the first box when a previous
    // test left this text behind.
    LastEngineError[0] = 0;
  }
  void TearDown() override {
    // Every global hook is reset so no test leaks host, language or hook state into the next one.
    EngineSetHost(nullptr);
    EngineSetLanguage(nullptr);
    MessageBoxHook = nullptr;
    rec = nullptr;
  }
  Recorder recorder;
};

TEST_F(HostHooks, ErrorBoxShowsEachTextOnceInARow) {
  // A text equal to the previous one is not shown again; "Other" in between breaks the run, so the
  // fourth call shows again. Type 16 is MB_ICONERROR.
  EngineErrorBox(EngineErrorText(5));
  EngineErrorBox(EngineErrorText(5));
  EngineErrorBox("Other");
  EngineErrorBox(EngineErrorText(5));
  const std::vector<std::string> expected = {
      "Sylvo Disc Studio Error|Ocurred error while reading DVD video|16",
      "Sylvo Disc Studio Error|Other|16",
      "Sylvo Disc Studio Error|Ocurred error while reading DVD video|16",
  };
  EXPECT_EQ(recorder.boxes, expected);
  EXPECT_STREQ(LastEngineError, "Ocurred error while reading DVD video");
  // With LastEngineError emptied, the same text counts as new and a fourth box appears.
  LastEngineError[0] = 0;  // what the driver does after a header is written
  EngineErrorBox(EngineErrorText(5));
  EXPECT_EQ(recorder.boxes.size(), 4u);
}

TEST_F(HostHooks, MissingMessageNumberIsAnEmptyBoxShownOnce) {
  SylvoMultiLanguage lang;
  ASSERT_TRUE(SylvoLoadBuiltinLanguage(lang));
  EngineSetLanguage(&lang);
  // A number missing from the built-in table gives an empty text, not an error.
  EXPECT_STREQ(EngineErrorText(10), "");
  EXPECT_STREQ(EngineErrorText(17), "Width or Height can be zero.");
  EngineErrorBox("x");
  // An empty text is also checked for repeats: the first is shown and the second suppressed.
  EngineErrorBox(EngineErrorText(16));
  EngineErrorBox(EngineErrorText(16));
  ASSERT_EQ(recorder.boxes.size(), 2u);
  EXPECT_EQ(recorder.boxes[1], "Sylvo Disc Studio Error||16");
}

TEST_F(HostHooks, EmptyLanguageObjectGivesEmptyTexts) {
  SylvoMultiLanguage failed;
  EngineSetLanguage(&failed);
  EXPECT_STREQ(EngineErrorText(4), "");
}

TEST_F(HostHooks, WorkerHookTakesOverMessageBoxes) {
  // A set MessageBoxHook answers in place of the host's box, so nothing is recorded; once cleared,
  // the host's box answers IDOK.
  MessageBoxHook = [](void*, const char*, const char*, unsigned) -> int { return IDCANCEL; };
  EXPECT_EQ(EngineQuestionBox(nullptr, "q", "QUERY", MB_OKCANCEL), IDCANCEL);
  EXPECT_TRUE(recorder.boxes.empty());
  MessageBoxHook = nullptr;
  EXPECT_EQ(EngineQuestionBox(nullptr, "q", "QUERY", MB_OKCANCEL), IDOK);
  EXPECT_EQ(recorder.boxes.size(), 1u);
}

TEST_F(HostHooks, ScanProgressDrivesGaugeAndPanel) {
  EngineScanBegin("Scanning vob file");
  EngineScanProgress("Scanning 1/2 a.vob [40]", 40);
  EngineScanEnd();
  // Begin sets the gauge to 0 with "Scan... " in percent mode, progress moves the value, and End
  // resets it to 0 with no text and percent off, clearing the panel.
  const std::vector<std::string> gauge = {"0,100,0,Scan... ,1", "0,100,40,Scan... ,1", "0,100,0,,0"};
  const std::vector<std::string> panel = {"Scanning vob file", "Scanning 1/2 a.vob [40]", ""};
  EXPECT_EQ(recorder.gauge, gauge);
  EXPECT_EQ(recorder.panel, panel);
}

TEST_F(HostHooks, ScanHooksWithoutControlsDoNothing) {
  EngineHost bare;
  bare.gauge_set = RecordGauge;
  // Without has_gauge and has_status_panel, the installed functions must not be called.
  bare.status_panel_set = RecordPanel;  // installed, but no controls attached
  EngineSetHost(&bare);
  EngineScanBegin("x");
  EngineScanProgress("y", 5);
  EngineScanEnd();
  EngineStatusNote("note");
  EnginePumpMessages();
  // With no host at all, the same calls must also do nothing.
  EngineSetHost(nullptr);
  EngineScanBegin("x");
  EnginePumpMessages();
  EXPECT_TRUE(recorder.gauge.empty());
  EXPECT_TRUE(recorder.panel.empty());
}

TEST(EngineCopy, CopiesOddBytesThenWords) {
  // The sizes sit around multiples of four; copying from offset 1 misaligns both buffers, and the
  // 0xEE guard bytes on each side show nothing is written outside the range.
  for (size_t n : {0u, 1u, 3u, 4u, 7u, 8u, 1023u}) {
    std::vector<unsigned char> src(n + 8), dst(n + 8, 0xEE);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<unsigned char>(i * 7 + 1);
    InstallEngineCopy();
    EXPECT_EQ(dec_memcpy(dst.data() + 1, src.data() + 1, n), dst.data() + 1);
    EXPECT_EQ(dst[0], 0xEE);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(dst[i + 1], src[i + 1]) << n;
    EXPECT_EQ(dst[n + 1], 0xEE) << "no byte past the count";
  }
}

TEST(EngineCopy, EmptyCopyMayNameNoBuffer) {
  // Callers copying an empty payload may hold no buffer at all.
  InstallEngineCopy();
  // A zero count returns the destination, even null, and writes nothing.
  EXPECT_EQ(dec_memcpy(nullptr, nullptr, 0), nullptr);
  unsigned char byte = 0x5A;
  EXPECT_EQ(dec_memcpy(&byte, nullptr, 0), &byte);
  EXPECT_EQ(byte, 0x5A);
}

}  // namespace
