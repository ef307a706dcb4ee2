#include "ui/items/item_maker.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "common/clock_text.h"
#include "common/safe_write.h"
#include "encoder/profiles.h"
#include "engine/engine.h"
#include "host/hooks.h"
#include "ui/items/source_open.h"

namespace fs = std::filesystem;

namespace {

std::string g_program_folder;

// Longest source path an item takes: the option record keeps names in
// OPT_TEXT_SIZE bytes, and output names add a few characters to it.
constexpr size_t kMaxSourcePath = OPT_TEXT_SIZE - 32;

std::string FileNamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies text into a fixed field when it fits whole; a cut name would name
// another file.
template <size_t N>
bool CopyWhole(char (&field)[N], const std::string& text) {
  if (text.size() >= N) return false;
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

// The file name of a path without its last extension.
std::string StemPart(const std::string& path) {
  std::string base = FileNamePart(path);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  return base;
}

// Moves the item's output name off its inputs. A distinct name that does not
// fit leaves the item without a name (it would write over an input); the
// message says so.
std::string KeepOutputOffInputs(_VOB_INFO* item) {
  _ENC_OPTIONS& opt = item->EncOptions;
  const std::string name = DistinctOutputName(opt.output_file, ItemInputs(*item));
  if (name == opt.output_file || opt_set_output_file(&opt, name.c_str()) == 0) return "";
  opt.output_file[0] = '\0';
  return opt.error_text;
}

}  // namespace

void SetProgramFolder(const std::string& folder) { g_program_folder = folder; }

std::string DistinctOutputName(const std::string& name, const std::vector<std::string>& inputs) {
  auto is_input = [&](const std::string& candidate) {
    return std::any_of(inputs.begin(), inputs.end(), [&](const std::string& input) {
      return !input.empty() && sylvo_files::SameFileNode(candidate, input);
    });
  };
  if (name.empty() || !is_input(name)) return name;
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = name.size();
  for (int n = 1;; ++n) {
    std::string candidate = name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
    if (!is_input(candidate)) return candidate;
  }
}

std::string SourceBaseName(const std::string& source_path) {
  const std::string image = DiscImageOf(source_path);
  if (image.empty()) return StemPart(source_path);
  return StemPart(image) + "_" + StemPart(source_path);
}

std::string MakeOutputName(const std::string& source_path, const std::string& extension,
                           const std::vector<std::string>& inputs) {
  // A source inside a disc image is written beside the image.
  const std::string image = DiscImageOf(source_path);
  const std::string& on_disk = image.empty() ? source_path : image;
  size_t slash = on_disk.rfind('/');
  std::string folder = slash == std::string::npos ? "" : on_disk.substr(0, slash + 1);
  std::vector<DiscMount> mounts = DiscMounts();
  if (FindDiscMount(mounts, on_disk)) {
    folder = g_program_folder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
  }
  return DistinctOutputName(folder + SourceBaseName(source_path) + extension, inputs);
}

std::vector<std::string> ItemInputs(const _VOB_INFO& item) {
  std::vector<std::string> inputs = item.SourceSettings.Files;
  inputs.push_back(item.SourcePath);
  return inputs;
}

int32_t EngineRateIndexFor(const _ENC_OPTIONS& opt) {
  if (opt.frame_rate <= 0 || opt.frame_rate_base <= 0) return -1;
  return dec_frame_rate_index(static_cast<double>(opt.frame_rate) / opt.frame_rate_base);
}

void FollowOutputRate(_SOURCE_SETTINGS* source, const _ENC_OPTIONS& opt) {
  if (!source) return;
  int32_t index = EngineRateIndexFor(opt);
  if (index < 0) index = dec_frame_rate_index(source->SourceFrameRate);
  if (index >= 0) source->FrameRateIndex = index;
}

void SetItemFrameRate(_SOURCE_SETTINGS* source, _ENC_OPTIONS* opt, int32_t index) {
  if (index < 0 || index >= DEC_FRAME_RATE_COUNT) return;
  if (source) source->FrameRateIndex = index;
  if (opt) {
    opt->frame_rate = DEC_FRAME_RATES[index].Num;
    opt->frame_rate_base = DEC_FRAME_RATES[index].Den;
  }
}

std::string ApplyProfileToItem(_VOB_INFO* item, const _OUTPUT_PROFILE* profile) {
  if (!item || !profile) return "";
  if (opt_apply_profile(profile, &item->EncOptions) != 0) return item->EncOptions.error_text;
  FollowOutputRate(&item->SourceSettings, item->EncOptions);
  return KeepOutputOffInputs(item);
}

std::string RebuildItemOutputName(_VOB_INFO* item) {
  if (!item) return "";
  const _OUTPUT_PROFILE* profile = FindOutputProfile(item->EncOptions.profile_name);
  if (!profile) return "";
  if (opt_make_output_name(&item->EncOptions, profile) != 0) return item->EncOptions.error_text;
  return KeepOutputOffInputs(item);
}

std::unique_ptr<_VOB_INFO> MakeSourceItem(const std::string& path, bool is_ifo, _SOURCE_SETTINGS* source_template,
                                          const _CONVERT_SETTINGS& convert_template, const _OUTPUT_PROFILE* profile) {
  // Each open reports its own failure, even when the previous one failed the
  // same way.
  LastEngineError[0] = 0;
  std::error_code ec;
  if (path.empty() || path.size() > kMaxSourcePath || (!fs::is_regular_file(path, ec) && DiscImageOf(path).empty())) {
    if (is_ifo) EngineErrorBox(EngineErrorText(15));
    else ReportUnreadableSource(path);
    return nullptr;
  }

  _SOURCE_SETTINGS& tmpl = *source_template;
  if (!ReadSourceTitles(path, is_ifo, &tmpl) || src_titles.Count <= 0) {
    src_clear_titles();
    // Unless the engine has said why already.
    if (!LastEngineError[0]) {
      if (is_ifo) EngineErrorBox(EngineErrorText(15));
      else ReportUnreadableSource(path);
    }
    return nullptr;
  }
  const std::vector<std::string> files = SourceFiles(path, is_ifo, tmpl);
  SetSourceFiles(&tmpl, files);

  auto item = std::make_unique<_VOB_INFO>();
  item->ConvertSettings = convert_template;
  item->SourceSettings = tmpl;

  // The session only proves that the title decodes to its first picture; the
  // engine reports a failure itself, and the item is made either way.
  if (!files.empty() && tmpl.TitleIndex >= 0 && tmpl.TitleIndex < src_titles.Count) {
    // Its rate is the item's: an output rate the engine lacks falls back to it.
    if (OpenSourceSession(files, &tmpl, DEC_MODE_AV).loaded)
      item->SourceSettings.SourceFrameRate = tmpl.SourceFrameRate;
    dec_close();
  }

  int32_t title = item->SourceSettings.TitleIndex;
  if (title >= 0 && title < src_titles.Count && src_titles.Items) {
    const _TITLE_INFO& t = src_titles.Items[title];
    double duration = t.Duration;
    if (duration <= 0 && t.Cells)
      for (int32_t i = 0; i < t.CellCount; ++i) duration += t.Cells[i].Duration;
    item->SourceSettings.Duration = duration;
  }
  item->Titles = src_titles;
  src_titles = _TITLE_LIST{};

  _ENC_OPTIONS& opt = item->EncOptions;
  opt_set_defaults(&opt);
  opt.frame_width = 720;
  opt.frame_height = 480;
  opt.video_bitrate = item->ConvertSettings.VideoBitrate * 1000;
  opt.rc_max_rate = item->ConvertSettings.MaxBitrate * 1000;
  if (int32_t audio = AudioBitrateFromChoice(item->ConvertSettings.AudioBitrateChoice)) opt.audio_bitrate = audio;
  CopyWhole(opt.source_path, path);

  item->Kind = is_ifo ? VOB_KIND_TITLE_SET : VOB_KIND_PLAIN_FILE;
  item->SourcePath = path;
  if (!DiscImageOf(path).empty()) {
    // Outputs are named after the image as well as the title set: the
    // title sets of two images have the same names.
    std::string folder = opt_output_folder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    opt_set_output_file(&opt, (folder + SourceBaseName(path) + ".mpg").c_str());
  }
  if (!profile) profile = &opt_output_profiles[0];
  std::string refused = ApplyProfileToItem(item.get(), profile);
  if (!refused.empty()) {
    // The output folder leaves no room for the name: the item takes its
    // profile without an output name, and the user is told so (the wizard
    // that follows asks for a name; a conversion without one writes nothing).
    profile->Preset(profile, &opt);
    FollowOutputRate(&item->SourceSettings, opt);
    opt.output_file[0] = '\0';
    EngineErrorBox(refused.c_str());
  }
  CopyWhole(item->ConvertSettings.OutputName, MakeOutputName(path, ".mpg", ItemInputs(*item)));
  return item;
}

std::string FormatDuration(double seconds) { return seconds > 0 ? ClockText(seconds) : "N/A"; }

ItemTexts MakeItemTexts(const _VOB_INFO& item) {
  ItemTexts texts;
  texts.caption = FileNamePart(item.SourcePath);
  std::vector<DiscMount> mounts = DiscMounts();
  if (std::string image = DiscImageOf(item.SourcePath); !image.empty())
    texts.caption += " (" + FileNamePart(image) + ")";
  else if (const DiscMount* mount = FindDiscMount(mounts, item.SourcePath))
    texts.caption += " (" + (mount->name.empty() ? mount->root : mount->name) + ")";
  texts.target = item.EncOptions.profile_name;
  texts.duration = FormatDuration(item.SourceSettings.Duration);
  texts.destination = FileNamePart(item.EncOptions.output_file);
  return texts;
}
