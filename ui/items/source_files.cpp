/*
 * Finds sources on disk and inside disc images, with no widgets. Folder listings are keyed by
 * lower-case name so that IFO and VOB names match in any case; listings inside an image go through
 * the engine's disc-image calls. A path counts as lying inside an image when the nearest existing
 * part of it is a regular file, which is how DiscImageOf steers FindVobFiles. Mounted discs come
 * from a replaceable provider that falls back to the system's iso9660 and udf volumes. Failures to
 * read an image are reported to the user through the host hooks.
 */
#include "ui/items/source_files.h"

#include <QStorageInfo>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "engine/engine.h"
#include "host/hooks.h"

namespace fs = std::filesystem;

namespace {

// Empty until SetDiscMountProvider sets it; while it is empty, DiscMounts asks the system.
DiscMountProvider g_mount_provider;

// Lower-cases ASCII letters only; every other byte, including UTF-8 bytes, passes unchanged.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Regular files of a folder by lower-case name; the first in name order wins
// when two differ only in case.
std::map<std::string, std::string> FilesByLowerName(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // An empty folder means the current one. An error stops the listing but keeps the names read so
  // far.
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::map<std::string, std::string> files;
  // Names are sorted before emplace, and emplace keeps the first key, so of "VTS_01_1.VOB" and
  // "vts_01_1.vob" the upper-case one wins because it sorts first byte-wise.
  for (const std::string& name : names) files.emplace(Lower(name), name);
  return files;
}

// The files of a folder inside a disc image by lower-case name, as
// FilesByLowerName gives those of a folder on disk.
std::map<std::string, std::string> ImageFilesByLowerName(const std::string& image, const std::string& folder) {
  std::map<std::string, std::string> files;
  std::vector<_DISC_ENTRY> entries;
  // If the image cannot be registered or the folder cannot be listed, the map is empty and
  // FindVobFiles finds no VOB file; folders inside the image are skipped.
  if (!src_register_disc_image(image.c_str()) || !src_list_disc_folder(folder.c_str(), &entries)) return files;
  std::vector<std::string> names;
  for (const _DISC_ENTRY& entry : entries)
    if (!entry.IsDir) names.push_back(entry.Name);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) files.emplace(Lower(name), name);
  return files;
}

}  // namespace

void ReportUnreadableSource(const std::string& path) {
  char text[1200];
  // snprintf cuts a longer message at the 1200-byte buffer's size.
  std::snprintf(text, sizeof text, "%s \"%s\"", EngineErrorText(13), path.c_str());
  EngineErrorBox(text);
}

std::vector<DiscMount> DiscMounts() {
  // A provider that is set replaces the system's list entirely.
  if (g_mount_provider) return g_mount_provider();
  std::vector<DiscMount> mounts;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (!volume.isValid() || !volume.isReady()) continue;
    // The type is compared in lower case, so "UDF" or "ISO9660" reported in capitals still counts.
    QByteArray type = volume.fileSystemType().toLower();
    if (type != "iso9660" && type != "udf") continue;
    QString name = volume.displayName();
    mounts.push_back({volume.rootPath().toStdString(), name.toStdString()});
  }
  return mounts;
}

void SetDiscMountProvider(DiscMountProvider provider) { g_mount_provider = std::move(provider); }

const DiscMount* FindDiscMount(const std::vector<DiscMount>& mounts, const std::string& path) {
  // Paths are only normalised lexically, so links are not followed. "/mnt/dvd/VIDEO_TS" against
  // "/mnt/dvd" gives "VIDEO_TS", which counts; the root itself gives ".", which also counts. A
  // result starting with "..", or an empty one (one path relative, one absolute), does not count.
  fs::path target = fs::path(path).lexically_normal();
  for (const DiscMount& mount : mounts) {
    fs::path root = fs::path(mount.root).lexically_normal();
    auto rel = target.lexically_relative(root);
    if (!rel.empty() && *rel.begin() != "..") return &mount;
  }
  return nullptr;
}

bool IsIfoFileName(const std::string& path) {
  size_t dot = path.rfind('.');
  // A point followed later by a '/' belongs to a folder name, so "/a.ifo/file" is not an IFO name.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  return Lower(path.substr(dot + 1)) == "ifo";
}

bool IsDiscImageFile(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  // Only existing regular files qualify, and the .iso test comes first, so the engine is asked
  // only about files with other names.
  return Lower(fs::path(path).extension().string()) == ".iso" || src_is_disc_image_file(path.c_str());
}

std::string DiscImageOf(const std::string& path) {
  if (path.empty()) return {};
  const fs::path whole(path);
  // The nearest part of the path that exists: a file there, short of the
  // whole path, is an image that holds the rest.
  for (fs::path at = whole; !at.empty(); at = at.parent_path()) {
    std::error_code ec;
    fs::file_status status = fs::status(at, ec);
    if (fs::exists(status)) return at != whole && fs::is_regular_file(status) ? at.string() : std::string();
    // At the root the parent is the path itself, which ends the walk.
    if (at == at.parent_path()) break;
  }
  return {};
}

bool ListDiscImageTitleSets(const std::string& image_path, std::vector<std::string>* ifos) {
  ifos->clear();
  // Each open reports its own failure.
  LastEngineError[0] = 0;
  // The image's drive is named by its absolute path, as are the title sets.
  std::error_code ec;
  // When the absolute path cannot be made, the path as given is used.
  fs::path absolute = fs::absolute(image_path, ec).lexically_normal();
  const std::string image = ec ? image_path : absolute.string();
  const _DISC_IMAGE_CHECK check = src_check_disc_image(image.c_str());
  std::string text;
  const std::string quoted = "\"" + image_path + "\"";
  switch (check.Result) {
    // Only a DVD result fills the list; every other result leaves it empty.
    case SRC_IMAGE_DVD: *ifos = check.TitleSets; return true;
    case SRC_IMAGE_NO_VOLUME: text = "No disc file system (UDF or ISO 9660) found in " + quoted; break;
    case SRC_IMAGE_NO_UDF:
      text = "No DVD video title sets found in " + quoted + ": the image has no UDF file system";
      break;
    case SRC_IMAGE_TRUNCATED:
      text = "The disc image " + quoted + " is truncated: it holds " + std::to_string(check.Sectors) + " of its " +
             std::to_string(check.VolumeSectors) + " sectors";
      break;
    case SRC_IMAGE_NO_TITLE_SETS: text = "No DVD video title sets found in " + quoted; break;
    // A result not named above gets the general unreadable-source message instead of a specific
    // text.
    default: ReportUnreadableSource(image_path); return false;
  }
  EngineErrorBox(text.c_str());
  return false;
}

std::vector<std::string> FindVobFiles(const std::string& ifo_path, int32_t include_menu_vob) {
  fs::path ifo(ifo_path);
  std::string name = ifo.filename().string();
  size_t dot = name.rfind('.');
  // The stem drops the point and the one character before it.
  if (dot == std::string::npos || dot == 0) return {};
  // VTS_01_0.IFO gives "vts_01_", so the lookups are "vts_01_1.vob", "vts_01_2.vob" and so on.
  std::string stem = Lower(name.substr(0, dot - 1));
  fs::path folder = ifo.parent_path();
  const std::string image = DiscImageOf(ifo_path);
  std::map<std::string, std::string> files =
      image.empty() ? FilesByLowerName(folder) : ImageFilesByLowerName(image, folder.string());
  std::vector<std::string> vobs;
  // Numbering stops at the first missing number or at SRC_MAX_FILES, so a missing VTS_01_2.VOB
  // hides any VTS_01_3.VOB.
  for (int32_t n = include_menu_vob ? 0 : 1; n < SRC_MAX_FILES; ++n) {
    auto found = files.find(stem + std::to_string(n) + ".vob");
    if (found == files.end()) break;
    // Each file is named with the case the listing gives it, joined to the IFO's folder.
    vobs.push_back((folder / found->second).string());
  }
  return vobs;
}

std::vector<std::string> FindTitleSetIfos(const std::string& root) {
  std::vector<std::string> ifos;
  std::error_code ec;
  // A root that cannot be listed yields no files.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Only the first entry named video_ts (in any case) that is a folder is searched; the break
    // after it ends the scan.
    if (Lower(it->path().filename().string()) != "video_ts" || !it->is_directory(type_ec)) continue;
    for (const auto& [lower, actual] : FilesByLowerName(it->path())) {
      // Map order sorts the result by lower-case name. Only names starting "vts_" and ending
      // "_0.ifo" are taken, so VIDEO_TS.IFO and the other files are skipped.
      if (lower.rfind("vts_", 0) == 0 && EndsWith(lower, "_0.ifo")) ifos.push_back((it->path() / actual).string());
    }
    break;
  }
  return ifos;
}
