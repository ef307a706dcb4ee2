// SCSI transport through the Linux SG_IO ioctl on an optical drive's
// /dev/sr* device.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/source/drive.h"

namespace {

// Sense key of an error the drive recovered from itself: the data is good.
constexpr uint8_t SENSE_KEY_RECOVERED = 0x01;
// Driver status bit: sense data was written.
constexpr uint16_t DRIVER_SENSE_BIT = 0x08;

class SgioDrive final : public _DRIVE_BACKEND {
 public:
  SgioDrive(std::string device, uint32_t timeout_ms) : device_(std::move(device)), timeout_ms_(timeout_ms) {}
  ~SgioDrive() override {
    if (fd_ >= 0) ::close(fd_);
  }

  _DRIVE_RESULT execute(const uint8_t* cdb, uint32_t cdb_length, uint8_t* data, uint32_t data_length) override {
    _DRIVE_RESULT failed;
    if (fd_ < 0) {
      // Non-blocking: the open must not wait for a disc to be loaded.
      fd_ = ::open(device_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) return failed;
    }
    uint8_t command[16];
    std::memcpy(command, cdb, cdb_length);
    uint8_t sense[32] = {};
    sg_io_hdr_t h;
    std::memset(&h, 0, sizeof(h));
    h.interface_id = 'S';
    h.dxfer_direction = data_length != 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    h.cmd_len = static_cast<unsigned char>(cdb_length);
    h.mx_sb_len = sizeof(sense);
    h.dxfer_len = data_length;
    h.dxferp = data;
    h.cmdp = command;
    h.sbp = sense;
    h.timeout = timeout_ms_;
    int r;
    do {
      r = ::ioctl(fd_, SG_IO, &h);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return failed;
    return aspi_sgio_result(h.info, h.status, h.host_status, h.driver_status, h.resid, sense, h.sb_len_wr);
  }

 private:
  std::string device_;
  uint32_t timeout_ms_;
  int fd_ = -1;
};

}  // namespace

uint8_t aspi_sense_key(const uint8_t* sense, size_t length) {
  if (sense == nullptr || length < 2) return 0;
  uint8_t code = sense[0] & 0x7F;
  if (code == 0x70 || code == 0x71) return length >= 3 ? (sense[2] & 0x0F) : 0;
  if (code == 0x72 || code == 0x73) return sense[1] & 0x0F;
  return 0;
}

_DRIVE_RESULT aspi_sgio_result(uint32_t info, uint8_t status, uint16_t host_status, uint16_t driver_status,
                               int32_t resid, const uint8_t* sense, size_t sense_written) {
  _DRIVE_RESULT r;
  r.TargetStatus = status;
  r.SenseKey = aspi_sense_key(sense, sense_written);
  // A time-out (host status DID_TIME_OUT, 3), a transport fault or a short
  // transfer is a failed read whatever the status byte says.
  if (host_status != 0 || resid != 0) return r;
  if ((driver_status & ~DRIVER_SENSE_BIT) != 0) return r;
  if ((info & SG_INFO_OK_MASK) == SG_INFO_OK && status == SCSI_STATUS_GOOD && driver_status == 0) {
    r.Status = SS_COMP;
    return r;
  }
  if (status == SCSI_STATUS_CHECK_CONDITION && r.SenseKey == SENSE_KEY_RECOVERED) r.Status = SS_COMP;
  return r;
}

_DRIVE_BACKEND* aspi_sgio_backend(const std::string& device, uint32_t timeout_ms) {
  return new SgioDrive(device, timeout_ms);
}
