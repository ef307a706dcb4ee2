// Drive access: the drive table (optical mounts and registered images), name
// to drive mapping, and the SCSI commands common to every transport.
#include "engine/source/drive.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

// Time limit of one command on a real drive; a drive that spins up a disc can
// take several seconds, one that hangs longer has failed.
constexpr uint32_t SGIO_TIMEOUT_MS = 20000;

struct Drive {
  std::string mount;   // mount point, without a trailing '/'
  std::string device;  // /dev/sr* for a real drive, empty for an image
  std::unique_ptr<_DRIVE_BACKEND> backend;
};

// The drive layer's state: the drive table and the load count. A drive's
// slot is the "host adapter" of its packed address, so a slot is never reused
// for another drive while the table lives. Only this file touches it.
struct _ASPI_STATE {
  std::vector<std::unique_ptr<Drive>> slots;
  int load_count = 0;
} aspi_state;

std::string trim_mount(std::string mount) {
  while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
  return mount;
}

// /proc/mounts escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// True for /dev/sr<digits>, also through a link such as /dev/cdrom.
bool is_optical_device(const std::string& device) {
  std::string path = device;
  char resolved[PATH_MAX];
  if (::realpath(device.c_str(), resolved) != nullptr) path = resolved;
  const char* p = path.c_str();
  if (std::strncmp(p, "/dev/sr", 7) != 0 || p[7] == '\0') return false;
  for (p += 7; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

std::string read_proc_mounts() {
  std::ifstream in("/proc/mounts");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Adds the optical drives mounted now to the table (known devices keep their
// slot and get the current mount point).
void scan_optical_mounts() {
  for (const auto& [device, mount] : aspi_parse_mounts(read_proc_mounts())) {
    Drive* found = nullptr;
    for (auto& slot : aspi_state.slots)
      if (slot && slot->device == device) found = slot.get();
    if (found == nullptr) {
      auto drive = std::make_unique<Drive>();
      drive->device = device;
      drive->backend.reset(aspi_sgio_backend(device, SGIO_TIMEOUT_MS));
      found = drive.get();
      // Slots freed by an unload are taken again, so that opening and closing
      // a drive many times never runs the slot number out of its address bits.
      auto empty = std::find(aspi_state.slots.begin(), aspi_state.slots.end(), nullptr);
      if (empty != aspi_state.slots.end()) *empty = std::move(drive);
      else aspi_state.slots.push_back(std::move(drive));
    }
    found->mount = trim_mount(mount);
  }
}

Drive* drive_at(uint32_t address) {
  if ((address & 0xFFFF) != 0) return nullptr;  // target and LUN are always 0
  uint32_t slot = address >> 16;
  if (slot >= aspi_state.slots.size()) return nullptr;
  return aspi_state.slots[slot].get();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> aspi_parse_mounts(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mount;
    if (!(fields >> device >> mount)) continue;
    device = unescape_mount_field(device);
    mount = unescape_mount_field(mount);
    if (mount.empty() || mount[0] != '/' || !is_optical_device(device)) continue;
    found.emplace_back(device, mount);
  }
  return found;
}

bool aspi_load() {
  if (aspi_state.load_count > 0) {
    ++aspi_state.load_count;
    return true;
  }
  scan_optical_mounts();
  bool any = false;
  for (auto& slot : aspi_state.slots)
    if (slot && slot->backend && !slot->mount.empty()) any = true;
  if (!any) return false;
  ++aspi_state.load_count;
  return true;
}

void aspi_unload() {
  if (aspi_state.load_count <= 0) return;
  if (--aspi_state.load_count > 0) return;
  // Real drives are forgotten (their devices closed); registered images stay.
  for (auto& slot : aspi_state.slots)
    if (slot && !slot->device.empty()) slot.reset();
}

uint32_t aspi_support_info() {
  if (aspi_state.load_count <= 0) return 0;
  uint32_t n = 0;
  for (auto& slot : aspi_state.slots)
    if (slot && slot->backend) ++n;
  return n > 255 ? 255 : n;
}

bool aspi_drive_address(const char* path, uint32_t* address, size_t* rest) {
  if (aspi_state.load_count <= 0 || path == nullptr || path[0] != '/') return false;
  scan_optical_mounts();
  size_t best_length = 0;
  int best = -1;
  for (size_t i = 0; i < aspi_state.slots.size(); ++i) {
    const Drive* d = aspi_state.slots[i].get();
    if (d == nullptr || !d->backend || d->mount.empty()) continue;
    const std::string& m = d->mount;
    size_t length = m == "/" ? 0 : m.size();
    if (std::strncmp(path, m.c_str(), length) != 0 || path[length] != '/') continue;
    if (best < 0 || length > best_length) {
      best = static_cast<int>(i);
      best_length = length;
    }
  }
  if (best < 0) return false;
  *address = static_cast<uint32_t>(best) << 16;
  if (rest != nullptr) *rest = best_length;
  return true;
}

uint8_t aspi_exec(uint32_t address, int tries, uint8_t /*flags*/, const uint8_t* cdb, uint32_t cdb_length, void* data,
                  uint32_t data_length) {
  if (aspi_state.load_count <= 0) return SS_ERR;
  Drive* d = drive_at(address);
  if (d == nullptr || !d->backend || cdb == nullptr || cdb_length == 0) return SS_ERR;
  uint8_t command[16] = {};
  uint32_t length = cdb_length > 16 ? 16 : cdb_length;
  std::memcpy(command, cdb, length);
  if (tries < 1) tries = 1;
  uint8_t status = SS_ERR;
  for (int i = 0; i < tries; ++i) {
    _DRIVE_RESULT r = d->backend->execute(command, length, static_cast<uint8_t*>(data), data_length);
    status = r.Status;
    if (status == SS_COMP) break;
    // A unit attention (disc changed, drive reset) will not go away by
    // repeating the command: report it at once.
    if (r.TargetStatus == SCSI_STATUS_CHECK_CONDITION && r.SenseKey == SENSE_KEY_UNIT_ATTENTION) break;
  }
  return status;
}

bool aspi_read_capacity(uint32_t address, uint32_t* last_lba, uint32_t* block_length) {
  uint8_t cdb[10] = {0x25};
  uint8_t data[8] = {};
  if (aspi_exec(address, 2, SRB_DIR_IN, cdb, sizeof(cdb), data, sizeof(data)) != SS_COMP) return false;
  *last_lba = aspi_get_be32(data);
  *block_length = aspi_get_be32(data + 4);
  return true;
}

uint8_t aspi_read_sectors(uint32_t address, uint32_t first, uint32_t count, uint32_t size, void* buffer,
                          void* read_ahead) {
  if (read_ahead != nullptr || size == 0 || size > ASPI_MAX_TRANSFER) return SS_ERR;
  if (count == 0) return SS_COMP;
  if (static_cast<uint64_t>(first) + count > 0x100000000ull) return SS_ERR;
  const uint32_t per_command = ASPI_MAX_TRANSFER / size;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint8_t status = SS_COMP;
  while (count > 0) {
    uint32_t n = count < per_command ? count : per_command;
    uint8_t cdb[10] = {0x28};
    aspi_put_be32(cdb + 2, first);
    cdb[7] = static_cast<uint8_t>(n >> 8);
    cdb[8] = static_cast<uint8_t>(n);
    status = aspi_exec(address, 2, SRB_DIR_IN, cdb, sizeof(cdb), out, n * size);
    if (status != SS_COMP) break;
    first += n;
    count -= n;
    out += static_cast<size_t>(n) * size;
  }
  return status;
}

void aspi_set_image_drive(const std::string& mount_path, _DRIVE_BACKEND* backend) {
  std::string mount = trim_mount(mount_path);
  for (auto& slot : aspi_state.slots) {
    if (slot && slot->device.empty() && slot->mount == mount) {
      slot->backend.reset(backend);
      return;
    }
  }
  auto drive = std::make_unique<Drive>();
  drive->mount = mount;
  drive->backend.reset(backend);
  aspi_state.slots.push_back(std::move(drive));
}

_DRIVE_BACKEND* aspi_image_drive(const std::string& mount_path) {
  std::string mount = trim_mount(mount_path);
  for (auto& slot : aspi_state.slots)
    if (slot && slot->device.empty() && slot->mount == mount) return slot->backend.get();
  return nullptr;
}

bool aspi_path_on_image(const char* path) {
  if (path == nullptr || path[0] != '/') return false;
  for (const auto& slot : aspi_state.slots) {
    if (!slot || !slot->device.empty() || !slot->backend || slot->mount.empty()) continue;
    const std::string& m = slot->mount;
    const size_t length = m == "/" ? 0 : m.size();
    if (std::strncmp(path, m.c_str(), length) == 0 && path[length] == '/') return true;
  }
  return false;
}

void aspi_reset_state() { aspi_state = _ASPI_STATE{}; }

void aspi_clear_images() {
  for (auto& slot : aspi_state.slots)
    if (slot && slot->device.empty()) slot.reset();
  // With no drive left the slots can start again from 0 (keeps a fuzzer's
  // addresses stable from one input to the next).
  bool empty = true;
  for (auto& slot : aspi_state.slots)
    if (slot) empty = false;
  if (empty) aspi_state.slots.clear();
}
