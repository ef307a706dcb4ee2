// Disc image files as DVDs: registration under the image's own path, the
// folders inside it, and the check that it holds a complete DVD-Video volume.
#include "engine/source/disc_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/source/drive.h"
#include "engine/source/udf.h"

namespace {

constexpr uint32_t SECTOR = 2048;
// Volume recognition starts at sector 16 (ECMA-119 6.2.1, ECMA-167 2/8.3).
constexpr uint32_t FIRST_RECOGNITION_SECTOR = 16;
// A recognition sequence longer than this is no sequence.
constexpr uint32_t MAX_RECOGNITION_SECTORS = 32;
// File characteristics of an identifier: a deleted entry (ECMA-167 4/14.4.3).
constexpr uint8_t FID_DELETED = 0x04;
// ISO 9660 primary volume descriptor: its type and the volume space size
// (little-endian half of a both-byte-order field, ECMA-119 8.4.8).
constexpr uint8_t ISO_PRIMARY_DESCRIPTOR = 1;
constexpr size_t ISO_VOLUME_SPACE_SIZE = 80;

bool descriptor_is(const uint8_t* sector, const char* id) { return std::memcmp(sector + 1, id, 5) == 0; }

// The kind of volume structure descriptor a sector holds.
enum class Descriptor { NONE, ISO9660, UDF_NSR, UDF_OTHER };

Descriptor descriptor_of(const uint8_t* sector) {
  if (descriptor_is(sector, "CD001")) return Descriptor::ISO9660;
  if (descriptor_is(sector, "NSR02") || descriptor_is(sector, "NSR03")) return Descriptor::UDF_NSR;
  if (descriptor_is(sector, "BEA01") || descriptor_is(sector, "TEA01") || descriptor_is(sector, "BOOT2"))
    return Descriptor::UDF_OTHER;
  return Descriptor::NONE;
}

uint32_t le32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The drive layer loaded for the length of one call.
struct DriveUse {
  DriveUse() : loaded(aspi_load()) {}
  ~DriveUse() {
    if (loaded) aspi_unload();
  }
  DriveUse(const DriveUse&) = delete;
  DriveUse& operator=(const DriveUse&) = delete;
  const bool loaded;
};

// The drive of a registered image and the part of `path` inside it (from
// its '/'), for a path at or below the image. False for any other path.
bool image_drive(const std::string& path, uint32_t* address, std::string* inner) {
  const std::string probe = path + "/";
  if (!aspi_path_on_image(probe.c_str())) return false;
  size_t rest = 0;
  if (!aspi_drive_address(probe.c_str(), address, &rest)) return false;
  *inner = probe.substr(rest);
  return true;
}

// A directory record of the folder `inner` ("/", "/VIDEO_TS/") before its
// first entry, or null.
_UDF_FILE* open_folder(uint32_t address, const std::string& inner) {
  _UDF_FILE* root = udf_open_volume(address, 0, 1);
  if (root == nullptr || inner.find_first_not_of("/\\") == std::string::npos) return root;
  _UDF_FILE* at = udf_find_path(address, root, inner.c_str());
  if (at == nullptr) return nullptr;
  _UDF_FILE* dir = at->IsDir && !at->IsParent ? udf_open_dir(address, at) : nullptr;
  udf_free(at);
  return dir;
}

// Steps to the next entry that is neither the parent nor deleted.
bool next_live_entry(uint32_t address, _UDF_FILE* dir) {
  while (udf_next_entry(address, dir) != nullptr)
    if (!dir->IsParent && (dir->Fid[18] & FID_DELETED) == 0) return true;
  return false;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return text;
}

// VTS_nn_0.IFO in any case: a title set's information file.
bool is_title_set_ifo(const std::string& name) {
  const std::string l = lower(name);
  return l.size() > 10 && l.compare(0, 4, "vts_") == 0 && l.compare(l.size() - 6, 6, "_0.ifo") == 0;
}

// What the volume recognition sequence of an image says.
struct Recognition {
  bool iso9660 = false;
  bool udf = false;
  uint32_t iso_sectors = 0;  // the primary volume descriptor's volume space size
};

Recognition read_recognition(uint32_t address, uint32_t last_lba) {
  Recognition r;
  uint8_t s[SECTOR];
  for (uint32_t n = FIRST_RECOGNITION_SECTOR; n < FIRST_RECOGNITION_SECTOR + MAX_RECOGNITION_SECTORS && n <= last_lba;
       ++n) {
    if (aspi_read_sectors(address, n, 1, SECTOR, s, nullptr) != SS_COMP) break;
    const Descriptor d = descriptor_of(s);
    if (d == Descriptor::NONE) break;
    if (d == Descriptor::ISO9660) {
      r.iso9660 = true;
      if (s[0] == ISO_PRIMARY_DESCRIPTOR && r.iso_sectors == 0) r.iso_sectors = le32(s + ISO_VOLUME_SPACE_SIZE);
    }
    if (d == Descriptor::UDF_NSR) r.udf = true;
  }
  return r;
}

}  // namespace

bool src_is_disc_image_file(const char* path) {
  if (path == nullptr) return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  uint8_t s[SECTOR];
  const bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    ::pread(fd, s, SECTOR, off_t{FIRST_RECOGNITION_SECTOR} * SECTOR) == static_cast<ssize_t>(SECTOR);
  ::close(fd);
  return read && descriptor_of(s) != Descriptor::NONE;
}

bool src_register_disc_image(const char* image_path) {
  if (image_path == nullptr || image_path[0] != '/') return false;
  if (aspi_image_matches(image_path, image_path)) return true;
  return aspi_register_image(image_path, image_path);
}

bool src_list_disc_folder(const char* folder_path, std::vector<_DISC_ENTRY>* entries) {
  entries->clear();
  if (folder_path == nullptr) return false;
  DriveUse drive;
  uint32_t address = 0;
  std::string inner;
  if (!drive.loaded || !image_drive(folder_path, &address, &inner)) return false;
  _UDF_FILE* dir = open_folder(address, inner);
  if (dir == nullptr) return false;
  while (next_live_entry(address, dir)) entries->push_back({dir->Name, dir->IsDir != 0});
  udf_free(dir);
  return true;
}

_DISC_IMAGE_CHECK src_check_disc_image(const char* image_path) {
  if (!src_register_disc_image(image_path)) return _DISC_IMAGE_CHECK{};
  return src_check_registered_image(image_path);
}

_DISC_IMAGE_CHECK src_check_registered_image(const char* image_path) {
  _DISC_IMAGE_CHECK check;
  if (image_path == nullptr) return check;
  DriveUse drive;
  uint32_t address = 0;
  std::string inner;
  if (!drive.loaded || !image_drive(image_path, &address, &inner)) return check;

  check.Result = SRC_IMAGE_NO_VOLUME;
  uint32_t last_lba = 0, block_length = 0;
  if (!aspi_read_capacity(address, &last_lba, &block_length) || block_length != SECTOR) return check;
  check.Sectors = last_lba == 0xFFFFFFFFu ? last_lba : last_lba + 1;
  const Recognition r = read_recognition(address, last_lba);
  if (!r.iso9660 && !r.udf) return check;
  // The ISO 9660 side records the size of the whole volume.
  if (r.iso_sectors > check.Sectors) {
    check.Result = SRC_IMAGE_TRUNCATED;
    check.VolumeSectors = r.iso_sectors;
    return check;
  }
  check.Result = SRC_IMAGE_NO_UDF;
  if (!r.udf) return check;
  _UDF_FILE* root = open_folder(address, "/");
  if (root == nullptr) return check;

  check.Result = SRC_IMAGE_NO_TITLE_SETS;
  std::string video_ts;
  while (video_ts.empty() && next_live_entry(address, root))
    if (root->IsDir && lower(root->Name) == "video_ts") video_ts = root->Name;
  udf_free(root);
  if (video_ts.empty()) return check;
  _UDF_FILE* dir = open_folder(address, "/" + video_ts + "/");
  if (dir == nullptr) return check;
  std::vector<std::string> names;
  uint32_t needed = 0;  // sectors up to the end of the last file's data
  while (next_live_entry(address, dir)) {
    if (dir->IsDir) continue;
    uint32_t first = 0, last = 0;
    if (udf_file_sectors(address, dir, &first, &last) && last >= first && last + 1 > needed) needed = last + 1;
    if (is_title_set_ifo(dir->Name)) names.push_back(dir->Name);
  }
  udf_free(dir);
  if (needed > check.Sectors) {
    check.Result = SRC_IMAGE_TRUNCATED;
    check.VolumeSectors = needed;
    return check;
  }
  if (names.empty()) return check;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) check.TitleSets.push_back(std::string(image_path) + "/" + video_ts + "/" + name);
  check.Result = SRC_IMAGE_DVD;
  return check;
}
