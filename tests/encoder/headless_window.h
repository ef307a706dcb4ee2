// A clip window without widgets for conversion tests: loads a title of the
// test material into the engine as the clip window does, keeps a clip list,
// answers every window message at once and records what it was sent.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "encoder/clip_ranges.h"
#include "encoder/conversion_sink.h"
#include "encoder/options.h"
#include "encoder/profiles.h"
#include "engine/decoder/decode.h"
#include "engine/decoder/demux.h"
#include "engine/source/ifo.h"
#include "engine/source/source_reader.h"
#include "support/session_helpers.h"
#include "support/testsupport.h"

namespace sylvo_test {

struct ClipMessage {
  uint32_t message;
  intptr_t wparam;
  intptr_t lparam;
  std::string text;  // WM_CLIP_FRAME and WM_CLIP_STATE texts
};

class HeadlessWindow : public ConversionSink {
 public:
  HeadlessWindow() {
    InitSourceSettings(&Source);
    InitConvertSettingsRecord(&Convert);
    Convert.FrameWidth = 64;
    Convert.FrameHeight = 48;
    Convert.PreviewInterval = 25;
    opt_set_defaults(&options_);
    Options = &options_;
  }
  ~HeadlessWindow() override {
    dec_close();
    src_cancel = 0;
  }

  // Opens title `title` of a title set folder (its VIDEO_TS) with the output
  // rate index and audio slot; file names may be given (a drive's paths).
  bool Load(const std::string& video_ts, int32_t title, int32_t fps_index, int32_t audio_track = 0,
            std::vector<std::string> files = {}, int32_t drive_access = 0) {
    if (!src_open_ifo((video_ts + "/VTS_01_0.IFO").c_str())) return false;
    if (title >= src_titles.Count) return false;
    title_ = title;
    if (files.empty()) files = TitleSetVobs(video_ts);
    SetSourceFiles(&Source, files);
    Source.IfoPath = video_ts + "/VTS_01_0.IFO";
    Source.TitleIndex = title;
    Source.FrameRateIndex = fps_index;
    Source.AudioTrack = audio_track;
    const _TITLE_INFO& t = src_titles.Items[title];
    SessionSettings s;
    s.fps_index = fps_index;
    s.title = title;
    s.audio_track = audio_track < t.AudioCount ? t.AudioStream[audio_track] : 0;
    s.audio_format_code = audio_track < t.AudioCount ? t.AudioFormat[audio_track] : 0;
    s.mode = decode_mode;
    SessionRun run;
    TitleLoaded = OpenFiles(files, s, drive_access, run) ? 1 : 0;
    Source.SourceWidth = run.width;
    Source.SourceHeight = run.height;
    Source.ChromaFormat = run.chroma_format;
    Source.SourceFrameRate = run.fps;
    Source.Duration = src_titles.Items[title].Duration;
    return TitleLoaded != 0;
  }

  // Applies a profile as the main window does for a new item (a 720x480
  // frame first) and names the output.
  void UseProfile(const char* name, const std::string& output) {
    opt_set_defaults(&options_);
    options_.frame_width = 720;
    options_.frame_height = 480;
    opt_apply_profile(FindOutputProfile(name), &options_);
    std::snprintf(options_.output_file, sizeof options_.output_file, "%s", output.c_str());
  }

  void AddClip(uint32_t start, uint32_t end, bool checked = true) {
    _CLIP_INFO c{};
    c.StartTime = start;
    c.EndTime = end;
    c.Checked = checked ? 1 : 0;
    std::snprintf(c.Name, sizeof c.Name, "%u - %u", start, end);
    Clips.push_back(c);
  }

  _CONVERT_OUTCOME Convert_() { return enc_run_conversion(this); }

  // --- ConversionSink ---
  void GatherCheckedClips(std::vector<_CLIP_INFO>* ranges) override {
    const _TITLE_INFO* title = title_ < src_titles.Count ? &src_titles.Items[title_] : nullptr;
    const double duration = Source.Duration;
    ::GatherCheckedClips(Clips.data(), Clips.size(), ranges,
                         [title, duration](double t) { return TitleTimeToSector(title, duration, t); });
  }
  void SetTitleLoaded(int32_t result) override { TitleLoaded = result; }
  void ScaleFrame(const _FRAME_INFO&, int32_t, int32_t, _FRAME_INFO*) override { ++scaled; }
  int WorkerMessageBox(const char* text, unsigned, const char*) override {
    boxes.push_back(text);
    return 1;
  }
  void SendClipMessage(uint32_t message, intptr_t wparam, intptr_t lparam) override {
    ClipMessage m{message, wparam, lparam, ""};
    if (message == WM_CLIP_FRAME || message == WM_CLIP_STATE) m.text = reinterpret_cast<const char*>(lparam);
    messages.push_back(m);
    if (message == WM_CLIP_PROGRESS && stop_after > 0 && wparam >= stop_after) {
      StopRequested = 1;
      src_cancel = 1;
    }
  }

  std::vector<_CLIP_INFO> Clips;
  std::vector<ClipMessage> messages;
  std::vector<std::string> boxes;
  int scaled = 0;
  int32_t stop_after = 0;             // frames after which Stop is pressed
  int32_t decode_mode = DEC_MODE_AV;  // engine mode the title is opened in

 private:
  _ENC_OPTIONS options_;
  int32_t title_ = 0;
};

// --- Checking files with the reference tools ---

// One ffprobe entry ("stream=width") of the selected stream ("v:0"), or of
// the format when stream is empty.
inline std::string Probe(const std::string& file, const std::string& stream, const std::string& entry) {
  std::string cmd = "ffprobe -v error ";
  if (!stream.empty()) cmd += "-select_streams " + stream + " ";
  cmd += "-show_entries " + entry + " -of default=nw=1:nk=1 " + shell_quote(file);
  std::string out = capture_command(cmd);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  const size_t nl = out.find('\n');
  return nl == std::string::npos ? out : out.substr(0, nl);
}

inline long CountVideoFrames(const std::string& file) {
  const std::string n = capture_command(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames -of csv=p=0 " +
      shell_quote(file));
  return std::strtol(n.c_str(), nullptr, 10);
}

// ffmpeg decodes the whole file without a single error message.
inline std::string DecodeErrors(const std::string& file) {
  int status = 0;
  std::string out =
      capture_command("ffmpeg -nostdin -v error -xerror -i " + shell_quote(file) + " -f null - 2>&1", &status);
  if (status != 0 && out.empty()) out = "ffmpeg failed with status " + std::to_string(status);
  return out;
}

// Seconds of audio ffmpeg decodes from the file's first audio stream.
inline double DecodedAudioSeconds(const std::string& file) {
  const std::string n = capture_command("ffmpeg -nostdin -v error -i " + shell_quote(file) +
                                        " -map 0:a:0 -ac 2 -ar 44100 -f s16le - | wc -c");
  return std::strtod(n.c_str(), nullptr) / 4.0 / 44100.0;
}

}  // namespace sylvo_test
