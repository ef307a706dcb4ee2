// Finding the handheld: a removable block device whose SCSI identity names
// vendor "SONY" and product "PSP", and the folder its memory stick is
// mounted on. The system's tables are read through an injectable sysfs root,
// device folder and mount table, so tests can stand in a fake machine.
#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace sylvo_handheld {

// The answer of an INQUIRY as used here.
struct DeviceIdentity {
  QString vendor;   // bytes 8 to 15 of the answer, blanks removed
  QString product;  // bytes 16 to 31 of the answer, blanks removed
};

// Sends a standard INQUIRY (12 00 00 00 FF 00, 5 s time-out) through SG_IO
// to the device file. False when the device cannot be opened or does not
// answer; the identity is then "Unknown CD-ROM Driver".
bool InquireDevice(const QString& device_path, DeviceIdentity* identity);

// Whether an identity is the handheld's: vendor beginning with "SONY" and
// product beginning with "PSP", ignoring case.
bool IsHandheldIdentity(const DeviceIdentity& identity);

// One mounted file system from the mount table.
struct MountEntry {
  QString source;       // the mounted device, e.g. "/dev/sdb1"
  QString mount_point;  // where it is mounted
};
// Parses /proc/self/mountinfo text (octal escapes in paths decoded).
std::vector<MountEntry> ParseMountInfo(const QString& text);

// One handheld found.
struct HandheldDevice {
  QString block;        // block device name, e.g. "sdb"
  QString mount_point;  // folder the memory stick is mounted on
};

// One mounted file system of a removable drive: a memory stick in a card
// reader, a USB stick, a handheld.
struct RemovableDrive {
  QString block;        // block device name, e.g. "sdc"
  QString mount_point;  // folder it is mounted on
  QString label;        // vendor and model as the kernel names them; empty when unknown
};

class HandheldDetector {
 public:
  // Reads the machine's mount table text.
  using MountTableProvider = std::function<QString()>;
  // Asks a device file for its identity (InquireDevice by default).
  using Inquirer = std::function<bool(const QString&, DeviceIdentity*)>;

  // The real machine: /sys, /dev and /proc/self/mountinfo.
  HandheldDetector();
  HandheldDetector(QString sysfs_root, QString dev_root, MountTableProvider mounts, Inquirer inquire = InquireDevice);

  // Every mounted handheld, in block-device name order.
  std::vector<HandheldDevice> FindHandhelds() const;
  // The mount point of the first handheld found; empty when there is none.
  QString FindHandheldDrive() const;
  // Every mounted file system of a removable drive, in block-device name
  // order (each mounted partition once). Memory card slots count; CD/DVD
  // drives and fixed disks do not. Nothing is asked of the devices.
  std::vector<RemovableDrive> FindRemovableDrives() const;
  // The mount table's current text.
  QString MountTable() const { return mounts_ ? mounts_() : QString(); }

 private:
  bool IdentityOf(const QString& block, DeviceIdentity* identity) const;
  // Whether the block device holds media that can be taken out.
  bool IsRemovableBlock(const QString& block) const;

  QString sysfs_root_;
  QString dev_root_;
  MountTableProvider mounts_;
  Inquirer inquire_;
};

// Reads /proc/self/mountinfo.
QString ReadProcMountInfo();

}  // namespace sylvo_handheld
