// SCSI transport over a disc image: READ CAPACITY and READ(10) served from a
// file (pread) or from memory, with injectable faults for tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "engine/source/drive.h"

namespace {

constexpr uint32_t IMAGE_SECTOR = 2048;
// Commands kept for inspection; a fuzzer issues many, tests only a few.
constexpr size_t MAX_LOGGED_COMMANDS = 4096;

// One registered image served as a drive. When fd_ is open, reads go to the file with pread;
// otherwise they go to view_. The public fault fields are set by the aspi_image_set_* functions
// below, which find this object in the drive table through image_at.
class ImageDrive final : public _DRIVE_BACKEND {
 public:
  ~ImageDrive() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // On a failed fstat or a non-regular file, fd_ stays open and returns false; the destructor
  // closes it when the caller deletes the object. The recorded stat is what same_file later
  // compares against.
  bool open_file(const char* path) {
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size_ = static_cast<uint64_t>(st.st_size);
    identity_ = st;
    return true;
  }

  // Still the file that was opened, unchanged: same file, size and time.
  bool same_file(const struct stat& now) const {
    // A memory image keeps fd_ at -1, so it never matches a file, whatever the stat says.
    return fd_ >= 0 && now.st_dev == identity_.st_dev && now.st_ino == identity_.st_ino &&
           now.st_size == identity_.st_size && now.st_mtim.tv_sec == identity_.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == identity_.st_mtim.tv_nsec;
  }

  // view_ points into memory_, so memory_ must not be resized after this, or view_ would dangle.
  void open_memory(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    memory_.assign(p, p + size);
    view_ = memory_.data();
    size_ = size;
  }

  void open_view(const void* data, size_t size) {
    view_ = static_cast<const uint8_t*>(data);
    size_ = size;
  }

  // A CDB shorter than 10 bytes or with any other opcode is an illegal request. For example,
  // READ(10) bytes 28 00 00 00 00 10 00 00 20 00 give lba 16 and count 32.
  _DRIVE_RESULT execute(const uint8_t* cdb, uint32_t cdb_length, uint8_t* data, uint32_t data_length) override {
    if (cdb_length >= 10 && cdb[0] == 0x25) return read_capacity(data, data_length);
    if (cdb_length >= 10 && cdb[0] == 0x28) {
      uint32_t lba = aspi_get_be32(cdb + 2);
      uint32_t count = static_cast<uint32_t>(cdb[7]) << 8 | cdb[8];
      return read10(lba, count, data, data_length);
    }
    return check(SENSE_KEY_ILLEGAL_REQUEST);
  }

  // Only reported by READ CAPACITY; read10 still transfers IMAGE_SECTOR bytes per sector whatever
  // this holds.
  uint32_t block_length = IMAGE_SECTOR;
  std::vector<std::pair<uint32_t, uint32_t>> unreadable;  // first, count
  // Each READ(10) that touches the sector spends one failure until the count reaches 0.
  std::map<uint32_t, int> flaky;                          // sector -> failures left
  // One-shot: read10 erases a sector from this set when it reports the unit attention.
  std::set<uint32_t> unit_attention;
  // Every command is logged before it is judged, failed ones included, up to MAX_LOGGED_COMMANDS.
  std::vector<_DRIVE_COMMAND> commands;

 private:
  static _DRIVE_RESULT check(uint8_t sense_key) {
    _DRIVE_RESULT r;
    r.Status = SS_ERR;
    r.TargetStatus = SCSI_STATUS_CHECK_CONDITION;
    r.SenseKey = sense_key;
    return r;
  }

  static _DRIVE_RESULT good() {
    _DRIVE_RESULT r;
    r.Status = SS_COMP;
    return r;
  }

  void log(uint8_t opcode, uint32_t lba, uint32_t count) {
    if (commands.size() < MAX_LOGGED_COMMANDS) commands.push_back({opcode, lba, count});
  }

  uint64_t sectors() const { return size_ / IMAGE_SECTOR; }

  // A trailing partial sector is ignored. For example, a file of 4096 × 2048 + 100 bytes has 4096
  // sectors and reports last LBA 4095. An empty image reports not ready.
  _DRIVE_RESULT read_capacity(uint8_t* data, uint32_t data_length) {
    log(0x25, 0, 0);
    if (data == nullptr || data_length < 8) return check(SENSE_KEY_ILLEGAL_REQUEST);
    if (sectors() == 0) return check(SENSE_KEY_NOT_READY);
    uint64_t last = sectors() - 1;
    if (last > 0xFFFFFFFFull) last = 0xFFFFFFFFull;
    aspi_put_be32(data, static_cast<uint32_t>(last));
    aspi_put_be32(data + 4, block_length);
    return good();
  }

  // Checks run in a fixed order: buffer, range, unit attention, flaky, unreadable. So a unit
  // attention on a sector wins over a flaky or unreadable mark on the same read.
  _DRIVE_RESULT read10(uint32_t lba, uint32_t count, uint8_t* data, uint32_t data_length) {
    log(0x28, lba, count);
    // Summed in 64 bits, so lba + count cannot wrap past 2^32.
    const uint64_t end = static_cast<uint64_t>(lba) + count;
    if (static_cast<uint64_t>(count) * IMAGE_SECTOR > data_length || (count != 0 && data == nullptr))
      return check(SENSE_KEY_ILLEGAL_REQUEST);
    // For example, with 100 sectors, lba 99 count 1 gives end 100 and is read. Lba 99 count 2
    // gives end 101 and is refused.
    if (end > sectors()) return check(SENSE_KEY_ILLEGAL_REQUEST);  // beyond the last block
    for (auto it = unit_attention.begin(); it != unit_attention.end(); ++it) {
      if (*it >= lba && *it < end) {
        unit_attention.erase(it);
        return check(SENSE_KEY_UNIT_ATTENTION);
      }
    }
    // The map is ordered by sector, so only the lowest touched sector with failures left is
    // charged on each command.
    for (auto& [sector, left] : flaky) {
      if (sector >= lba && sector < end && left > 0) {
        --left;
        return check(SENSE_KEY_MEDIUM_ERROR);
      }
    }
    // The ranges [first, first + n) and [lba, end) overlap. For example, first 50, n 10 against
    // lba 55, count 1: 50 < 56 and 60 > 55.
    for (const auto& [first, n] : unreadable) {
      if (static_cast<uint64_t>(first) < end && static_cast<uint64_t>(first) + n > lba)
        return check(SENSE_KEY_MEDIUM_ERROR);
    }
    const size_t bytes = static_cast<size_t>(count) * IMAGE_SECTOR;
    const uint64_t offset = static_cast<uint64_t>(lba) * IMAGE_SECTOR;
    // The range check above keeps this copy within size_ bytes of the image.
    if (fd_ < 0) {
      if (bytes != 0) std::memcpy(data, view_ + offset, bytes);
      return good();
    }
    size_t got = 0;
    // Short reads continue from where they stopped and EINTR is retried. End of file (the file
    // shrank) or any other error becomes a medium error.
    while (got < bytes) {
      ssize_t r = ::pread(fd_, data + got, bytes - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return check(SENSE_KEY_MEDIUM_ERROR);
      got += static_cast<size_t>(r);
    }
    return good();
  }

  int fd_ = -1;
  struct stat identity_ = {};  // the file as opened
  std::vector<uint8_t> memory_;
  const uint8_t* view_ = nullptr;  // the image bytes when not read from a file
  uint64_t size_ = 0;
};

ImageDrive* image_at(const char* mount_path) {
  if (mount_path == nullptr) return nullptr;
  // Null for a mount with no image, or when the backend there is not an ImageDrive.
  return dynamic_cast<ImageDrive*>(aspi_image_drive(mount_path));
}

bool valid_mount(const char* mount_path) { return mount_path != nullptr && mount_path[0] == '/'; }

}  // namespace

bool aspi_register_image(const char* mount_path, const char* image_path) {
  if (!valid_mount(mount_path) || image_path == nullptr) return false;
  auto* image = new ImageDrive;
  if (!image->open_file(image_path)) {
    delete image;
    return false;
  }
  // The drive table owns the image from here on, replacing any image registered at this mount.
  aspi_set_image_drive(mount_path, image);
  return true;
}

namespace {

// An image in memory, copied or only viewed.
bool register_bytes(const char* mount_path, const void* data, size_t size, bool copy) {
  // Null data with size 0 is accepted as an empty image, whose READ CAPACITY reports not ready.
  if (!valid_mount(mount_path) || (data == nullptr && size != 0)) return false;
  auto* image = new ImageDrive;
  if (copy) image->open_memory(data, size);
  else image->open_view(data, size);
  aspi_set_image_drive(mount_path, image);
  return true;
}

}  // namespace

bool aspi_register_image_memory(const char* mount_path, const void* data, size_t size) {
  return register_bytes(mount_path, data, size, true);
}

bool aspi_register_image_view(const char* mount_path, const void* data, size_t size) {
  return register_bytes(mount_path, data, size, false);
}

bool aspi_image_matches(const char* mount_path, const char* image_path) {
  ImageDrive* image = image_at(mount_path);
  struct stat now;
  return image != nullptr && image_path != nullptr && ::stat(image_path, &now) == 0 && image->same_file(now);
}

bool aspi_image_set_unreadable(const char* mount_path, uint32_t first, uint32_t count) {
  ImageDrive* image = image_at(mount_path);
  if (image == nullptr) return false;
  image->unreadable.emplace_back(first, count);
  return true;
}

bool aspi_image_set_flaky(const char* mount_path, uint32_t first, int times) {
  ImageDrive* image = image_at(mount_path);
  if (image == nullptr) return false;
  // Setting the same sector again replaces its remaining failure count rather than adding to it.
  image->flaky[first] = times;
  return true;
}

bool aspi_image_set_unit_attention(const char* mount_path, uint32_t first) {
  ImageDrive* image = image_at(mount_path);
  if (image == nullptr) return false;
  image->unit_attention.insert(first);
  return true;
}

bool aspi_image_set_block_length(const char* mount_path, uint32_t block_length) {
  ImageDrive* image = image_at(mount_path);
  if (image == nullptr) return false;
  image->block_length = block_length;
  return true;
}

std::vector<_DRIVE_COMMAND> aspi_image_commands(const char* mount_path) {
  ImageDrive* image = image_at(mount_path);
  return image != nullptr ? image->commands : std::vector<_DRIVE_COMMAND>{};
}
