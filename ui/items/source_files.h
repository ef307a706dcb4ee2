// Finding sources: telling IFO files from plain files and disc images, a
// title set's VOB files, a disc's title sets and the mounted discs. The item
// maker and the engine's source open both use these; no widgets here.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A mounted optical disc (a drive or a disc image): its mount point and the
// name shown after an item's caption.
struct DiscMount {
  std::string root;
  std::string name;
};
using DiscMountProvider = std::function<std::vector<DiscMount>()>;

// The mounted optical discs: every mounted iso9660 or udf volume. Tests
// replace the provider with folders standing in for mounts (an empty
// provider restores the system's).
std::vector<DiscMount> DiscMounts();
void SetDiscMountProvider(DiscMountProvider provider);
// The mount a path lies on, or null.
const DiscMount* FindDiscMount(const std::vector<DiscMount>& mounts, const std::string& path);

// True when the text after the path's last point is "ifo" in any case.
bool IsIfoFileName(const std::string& path);

// A disc image is opened as a disc: title sets inside it are named by the
// image's path followed by the path inside it
// ("/d/disc.iso/VIDEO_TS/VTS_01_0.IFO"), and read through the image.

// True for an existing file that is a disc image: named .iso (in any case),
// or holding an ISO 9660 or UDF volume whatever its name.
bool IsDiscImageFile(const std::string& path);
// The disc image file a path lies inside ("/d/disc.iso" for
// "/d/disc.iso/VIDEO_TS/VTS_01_0.IFO"), or empty for a path that is not.
std::string DiscImageOf(const std::string& path);
// The title sets of a disc image (their IFO files, inside the image, sorted
// by name). False when the image holds none or cannot be read; the user has
// then been told why through the host hooks.
bool ListDiscImageTitleSets(const std::string& image_path, std::vector<std::string>* ifos);

// The VOB files of the title set whose IFO file is given: the IFO file's
// name without its last point and the character before it (VTS_01_0.IFO
// gives VTS_01_), then 1, 2, ... (0, 1, ... when include_menu_vob is
// nonzero) and ".vob", each found in the IFO's folder in any case, until a
// number is missing. Inside a disc image the folder is listed through the
// image.
std::vector<std::string> FindVobFiles(const std::string& ifo_path, int32_t include_menu_vob);

// The title-set IFO files (VIDEO_TS/VTS_*_0.IFO in any case) below a disc's
// root, sorted by name.
std::vector<std::string> FindTitleSetIfos(const std::string& root);

// Tells the user that a source could not be read (the engine's message 13
// with the path).
void ReportUnreadableSource(const std::string& path);
