// Raw drive access: reads 2048-byte sectors of an optical disc with SCSI
// commands (READ CAPACITY, READ(10)), the only drive operations the DVD
// source needs.
//
// A "drive" is an optical drive's mount point. Two transports carry the
// commands: the Linux SG_IO ioctl on the drive's /dev/sr* device
// (drive_sgio.cpp), and a disc image read with pread or from memory
// (drive_image.cpp), which tests register under a mount-point path of their
// choosing and which can inject unreadable sectors and a wrong block length.
//
// A drive address is packed as host adapter << 16 | target << 8 | LUN, as the
// rest of the DVD source expects; here the "host adapter" is the slot of the
// drive in this module's drive table, target and LUN are 0.
//
// State: the drive table and the load count, one block inside drive.cpp,
// touched by the thread that opens and reads the source (user interface or
// conversion worker, never both at once); aspi_load/aspi_unload manage them,
// aspi_clear_images forgets the registered images and aspi_reset_state
// forgets everything.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Completion status of a command, with the ASPI values the callers compare.
enum : uint8_t {
  SS_PENDING = 0x00,
  SS_COMP = 0x01,
  SS_ABORTED = 0x02,
  SS_ERR = 0x04,
};

// Direction flag of a command that reads data from the drive.
enum : uint8_t { SRB_DIR_IN = 0x08 };

// SCSI target status "check condition" and the sense keys the callers treat.
enum : uint8_t {
  SCSI_STATUS_GOOD = 0x00,
  SCSI_STATUS_CHECK_CONDITION = 0x02,
  SENSE_KEY_NOT_READY = 0x02,
  SENSE_KEY_MEDIUM_ERROR = 0x03,
  SENSE_KEY_ILLEGAL_REQUEST = 0x05,
  SENSE_KEY_UNIT_ATTENTION = 0x06,
};

// SCSI fields are big-endian: a 32-bit value at p.
inline uint32_t aspi_get_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}
inline void aspi_put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Largest transfer of one READ(10), in bytes (32 sectors of 2048 bytes).
constexpr uint32_t ASPI_MAX_TRANSFER = 65536;

// Outcome of one command on a transport.
struct _DRIVE_RESULT {
  uint8_t Status = SS_ERR;   // SS_COMP or SS_ERR
  uint8_t TargetStatus = 0;  // SCSI status byte (2 = check condition)
  uint8_t SenseKey = 0;      // low nibble of the sense key, 0 when none
};

// A transport for one drive: executes one CDB that reads data (or none).
struct _DRIVE_BACKEND {
  virtual ~_DRIVE_BACKEND() = default;
  virtual _DRIVE_RESULT execute(const uint8_t* cdb, uint32_t cdb_length, uint8_t* data, uint32_t data_length) = 0;
};

// --- The operations the DVD source uses ------------------------------------

// Looks for usable drives (optical mounts in /proc/mounts and registered
// images); true when at least one exists. Each success adds one reference.
bool aspi_load();
// Drops one reference; at 0 the drives' devices are closed.
void aspi_unload();
// Number of usable drives in the low byte, 0 when not loaded.
uint32_t aspi_support_info();

// Maps a file name on an optical drive's mount to the drive's packed address.
// *rest (when given) receives the offset in `path` where the name inside the
// disc begins (at its '/'). False when the name lies on no known drive.
bool aspi_drive_address(const char* path, uint32_t* address, size_t* rest = nullptr);

// Executes one SCSI command up to `tries` times: stops at success and at a
// unit attention (returned as a failure). Returns the status of the last try.
uint8_t aspi_exec(uint32_t address, int tries, uint8_t flags, const uint8_t* cdb, uint32_t cdb_length, void* data,
                  uint32_t data_length);

// READ CAPACITY: last logical block address and block length.
bool aspi_read_capacity(uint32_t address, uint32_t* last_lba, uint32_t* block_length);

// READ(10) of `count` sectors from `first` in chunks of at most
// ASPI_MAX_TRANSFER / size sectors. `read_ahead` must be null (no caller uses
// read-ahead). SS_COMP when every chunk was read.
uint8_t aspi_read_sectors(uint32_t address, uint32_t first, uint32_t count, uint32_t size, void* buffer,
                          void* read_ahead);

// --- Disc images (tests and fuzzing) ---------------------------------------

// Registers a disc image file as the drive mounted at `mount_path`; true when
// the image can be opened. A later registration of the same mount replaces it.
bool aspi_register_image(const char* mount_path, const char* image_path);
// Same with the image held in memory (the bytes are copied).
bool aspi_register_image_memory(const char* mount_path, const void* data, size_t size);
// Same without a copy: the caller keeps the bytes alive and unchanged until
// the image is replaced or aspi_clear_images is called (for fuzzing).
bool aspi_register_image_view(const char* mount_path, const void* data, size_t size);
// Marks `count` sectors from `first` of the image at `mount_path` unreadable
// (medium error on every READ(10) that touches them).
bool aspi_image_set_unreadable(const char* mount_path, uint32_t first, uint32_t count);
// Makes READ(10) of `first` fail the first `times` times with a medium error.
bool aspi_image_set_flaky(const char* mount_path, uint32_t first, int times);
// Makes the next READ(10) that touches `first` report a unit attention.
bool aspi_image_set_unit_attention(const char* mount_path, uint32_t first);
// Block length the image reports through READ CAPACITY (2048 by default).
bool aspi_image_set_block_length(const char* mount_path, uint32_t block_length);
// The CDBs the image at `mount_path` received since registration (READ(10):
// opcode, first sector and count); for tests that count commands.
struct _DRIVE_COMMAND {
  uint8_t Opcode;
  uint32_t Lba;
  uint32_t Count;
};
std::vector<_DRIVE_COMMAND> aspi_image_commands(const char* mount_path);
// True when the image registered at `mount_path` is the file `image_path` as
// it is now (the same file, of the same size and modification time).
bool aspi_image_matches(const char* mount_path, const char* image_path);
// True when `path` names something below the mount of a registered image
// ("<mount>/..."): such a name can only be read through the image. Needs no
// load.
bool aspi_path_on_image(const char* path);
// Forgets every registered image.
void aspi_clear_images();
// Forgets every drive and image (their devices and files closed) and drops
// every load: the state of a program that never loaded the drive layer.
void aspi_reset_state();

// Optical drives in a /proc/mounts text: (device, mount point) of each mount
// whose device is /dev/sr<n> (also through a link such as /dev/cdrom).
std::vector<std::pair<std::string, std::string>> aspi_parse_mounts(const std::string& text);

// --- Transports (drive_sgio.cpp, drive_image.cpp) ---------------------------

// A transport for the SG_IO device `device` (opened O_RDONLY|O_NONBLOCK when
// first used, closed with the transport); `timeout_ms` bounds each command,
// and its expiry is a failed command.
_DRIVE_BACKEND* aspi_sgio_backend(const std::string& device, uint32_t timeout_ms);
// Judges a finished SG_IO command from its header fields: success only with
// the transfer complete and every status clean (a recovered error counts as
// success); otherwise the SCSI status and sense key for the retry logic.
_DRIVE_RESULT aspi_sgio_result(uint32_t info, uint8_t status, uint16_t host_status, uint16_t driver_status,
                               int32_t resid, const uint8_t* sense, size_t sense_written);
// Sense key of a sense buffer in fixed (0x70/0x71) or descriptor (0x72/0x73)
// format; 0 when the buffer holds none.
uint8_t aspi_sense_key(const uint8_t* sense, size_t length);

// Drive table entries added by the image registration: puts `backend` (owned
// from then on) at `mount_path`, replacing an image registered there before.
void aspi_set_image_drive(const std::string& mount_path, _DRIVE_BACKEND* backend);
// The transport of the image registered at `mount_path`, null when none.
_DRIVE_BACKEND* aspi_image_drive(const std::string& mount_path);
