/*
 * Finds mounted handhelds and removable drives by combining three system views: block-device
 * folders under the sysfs root, each device's identity (the sysfs vendor and model files, else the
 * injected inquirer), and the mountinfo text. HandheldDetector lists block names in name order and
 * filters them, then pairs each kept block with mount entries whose source is that device or one
 * of its partitions. The mount table is fetched through the injected provider at most once per
 * search, and only after some block passes the filter.
 */
#include "handheld/detect.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace sylvo_handheld {

namespace {

// At most 4096 bytes, trimmed; a missing file gives an empty string, so it never equals "1", "5"
// or "SD".
QString ReadSmallFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromLatin1(file.read(4096)).trimmed();
}

// Decodes the \ooo escapes the kernel writes for blanks and the like.
QString UnescapeMountPath(const QString& field) {
  // Works on UTF-8 bytes so that decoded bytes join back into multi-byte characters; e.g.
  // "/media/My\040Stick" becomes "/media/My Stick".
  QByteArray in = field.toUtf8();
  QByteArray out;
  out.reserve(in.size());
  for (qsizetype i = 0; i < in.size(); ++i) {
    // A backslash without three octal digits after it is copied as it stands.
    if (in[i] == '\\' && i + 3 < in.size()) {
      const QByteArray digits = in.mid(i + 1, 3);
      bool ok = digits.size() == 3;
      for (char c : digits) ok = ok && c >= '0' && c <= '7';
      if (ok) {
        out.append(static_cast<char>(digits.toInt(nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.append(in[i]);
  }
  return QString::fromUtf8(out);
}

// Whether `source` (a device file path) is the block device `block` or one
// of its partitions ("sdb1", "mmcblk0p1").
bool SourceOnBlock(const QString& source, const QString& block) {
  // Example with block "sdb": "/dev/sdb1" leaves "1" and matches, "/dev/sdbc" does not. With
  // "mmcblk0" (ends in a digit) "mmcblk0p1" leaves "p1", the 'p' is dropped and "1" matches;
  // "mmcblk0p" leaves nothing and fails.
  const QString name = QFileInfo(source).fileName();
  if (!source.startsWith(QLatin1String("/dev/")) || !name.startsWith(block)) return false;
  QString rest = name.mid(block.size());
  if (rest.isEmpty()) return true;
  if (rest.startsWith(QLatin1Char('p')) && block.back().isDigit()) rest = rest.mid(1);
  if (rest.isEmpty()) return false;
  for (QChar c : rest) {
    if (!c.isDigit()) return false;
  }
  return true;
}

}  // namespace

bool InquireDevice(const QString& device_path, DeviceIdentity* identity) {
  identity->vendor.clear();
  identity->product.clear();
  const QByteArray path = QFile::encodeName(device_path);
  const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;

  // Opcode 0x12 (INQUIRY) with an allocation length of 0xFF in byte 4, matching dxfer_len 255
  // below; the 256-byte buffer holds it.
  unsigned char cdb[6] = {0x12, 0x00, 0x00, 0x00, 0xFF, 0x00};
  unsigned char data[256] = {};
  unsigned char sense[18] = {};
  sg_io_hdr_t io;
  std::memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = sizeof cdb;
  io.cmdp = cdb;
  io.dxfer_len = 255;
  io.dxferp = data;
  io.mx_sb_len = sizeof sense;
  io.sbp = sense;
  io.timeout = 5000;  // milliseconds
  const int ret = ::ioctl(fd, SG_IO, &io);
  ::close(fd);

  // resid is the part of the 255 bytes not transferred, so at least 32 must arrive to cover the
  // vendor (bytes 8 to 15) and product (16 to 31) fields. Any nonzero sense byte 2 also counts as
  // no answer.
  const bool answered = ret == 0 && (io.info & SG_INFO_OK_MASK) == SG_INFO_OK && sense[2] == 0 &&
                        io.dxfer_len - static_cast<unsigned>(io.resid) >= 32;
  if (!answered) {
    identity->vendor = QStringLiteral("Unknown CD-ROM Driver");
    return false;
  }
  // The fields are fixed width and padded with blanks, hence the trim.
  identity->vendor = QString::fromLatin1(reinterpret_cast<const char*>(data + 8), 8).trimmed();
  identity->product = QString::fromLatin1(reinterpret_cast<const char*>(data + 16), 16).trimmed();
  return true;
}

bool IsHandheldIdentity(const DeviceIdentity& identity) {
  return identity.vendor.startsWith(QLatin1String("SONY"), Qt::CaseInsensitive) &&
         identity.product.startsWith(QLatin1String("PSP"), Qt::CaseInsensitive);
}

std::vector<MountEntry> ParseMountInfo(const QString& text) {
  std::vector<MountEntry> entries;
  const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (const QString& line : lines) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const qsizetype dash = fields.indexOf(QStringLiteral("-"));
    // The "-" follows the optional fields, so it sits at index 6 or later; the source is two after
    // it, past the file system type. Example: "36 35 8:17 / /media/s rw shared:1 - vfat /dev/sdb1
    // rw" gives dash 7, mount point "/media/s", source "/dev/sdb1". Splitting on blanks is sound
    // because blanks in paths are escaped and decoded only afterwards.
    if (fields.size() < 5 || dash < 6 || dash + 2 >= fields.size()) continue;
    MountEntry entry;
    entry.mount_point = UnescapeMountPath(fields[4]);
    entry.source = UnescapeMountPath(fields[dash + 2]);
    entries.push_back(std::move(entry));
  }
  return entries;
}

QString ReadProcMountInfo() {
  QFile file(QStringLiteral("/proc/self/mountinfo"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // A /proc file has no size; readAll reads to its end.
  return QString::fromUtf8(file.readAll());
}

// Delegates with InquireDevice as the default inquirer.
HandheldDetector::HandheldDetector()
    : HandheldDetector(QStringLiteral("/sys"), QStringLiteral("/dev"), ReadProcMountInfo) {}

HandheldDetector::HandheldDetector(QString sysfs_root, QString dev_root, MountTableProvider mounts, Inquirer inquire)
    : sysfs_root_(std::move(sysfs_root)),
      dev_root_(std::move(dev_root)),
      mounts_(std::move(mounts)),
      inquire_(std::move(inquire)) {}

bool HandheldDetector::IdentityOf(const QString& block, DeviceIdentity* identity) const {
  // The kernel already holds the INQUIRY answer of a SCSI disk; ask the
  // device itself only when sysfs does not show it.
  const QString device_dir = sysfs_root_ + QStringLiteral("/block/") + block + QStringLiteral("/device");
  const QString vendor_file = device_dir + QStringLiteral("/vendor");
  const QString model_file = device_dir + QStringLiteral("/model");
  // Both files must exist to use sysfs; otherwise the device itself is asked, and with no inquirer
  // the block is skipped.
  if (QFileInfo::exists(vendor_file) && QFileInfo::exists(model_file)) {
    identity->vendor = ReadSmallFile(vendor_file);
    identity->product = ReadSmallFile(model_file);
    return true;
  }
  if (!inquire_) return false;
  return inquire_(dev_root_ + QLatin1Char('/') + block, identity);
}

// The CD/DVD test comes first, so such a drive is excluded even when its removable flag is 1.
bool HandheldDetector::IsRemovableBlock(const QString& block) const {
  const QString dir = sysfs_root_ + QStringLiteral("/block/") + block;
  // SCSI peripheral type 5 is a CD/DVD drive: removable, but not a place to
  // copy videos to.
  if (block.startsWith(QLatin1String("sr")) ||
      ReadSmallFile(dir + QStringLiteral("/device/type")) == QLatin1String("5"))
    return false;
  if (ReadSmallFile(dir + QStringLiteral("/removable")) == QLatin1String("1")) return true;
  // A card in a built-in memory card slot is its own block device, which the
  // kernel does not mark removable; its type tells it from soldered eMMC.
  return block.startsWith(QLatin1String("mmcblk")) &&
         ReadSmallFile(dir + QStringLiteral("/device/type")) == QLatin1String("SD");
}

std::vector<HandheldDevice> HandheldDetector::FindHandhelds() const {
  std::vector<HandheldDevice> found;
  const QDir block_dir(sysfs_root_ + QStringLiteral("/block"));
  const QStringList blocks = block_dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
  std::vector<MountEntry> mounts;
  bool mounts_read = false;
  for (const QString& block : blocks) {
    // Only removable drives are asked; fixed disks and others never are.
    if (ReadSmallFile(block_dir.filePath(block) + QStringLiteral("/removable")) != QLatin1String("1")) continue;
    DeviceIdentity identity;
    if (!IdentityOf(block, &identity) || !IsHandheldIdentity(identity)) continue;
    if (!mounts_read) {
      mounts = ParseMountInfo(MountTable());
      mounts_read = true;
    }
    // Only the first matching mount in table order is kept for each handheld.
    for (const MountEntry& mount : mounts) {
      if (SourceOnBlock(mount.source, block)) {
        found.push_back({block, mount.mount_point});
        break;
      }
    }
  }
  return found;
}

QString HandheldDetector::FindHandheldDrive() const {
  const std::vector<HandheldDevice> found = FindHandhelds();
  // Name order makes this the lowest block name, e.g. "sdb" before "sdc".
  return found.empty() ? QString() : found.front().mount_point;
}

std::vector<RemovableDrive> HandheldDetector::FindRemovableDrives() const {
  std::vector<RemovableDrive> found;
  const QDir block_dir(sysfs_root_ + QStringLiteral("/block"));
  const QStringList blocks = block_dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
  std::vector<MountEntry> mounts;
  bool mounts_read = false;
  for (const QString& block : blocks) {
    if (!IsRemovableBlock(block)) continue;
    if (!mounts_read) {
      mounts = ParseMountInfo(MountTable());
      mounts_read = true;
    }
    const QString device_dir = block_dir.filePath(block) + QStringLiteral("/device/");
    // simplified() collapses the joining blank, so an unknown vendor and model give an empty
    // label.
    const QString label = (ReadSmallFile(device_dir + QStringLiteral("vendor")) + QLatin1Char(' ') +
                           ReadSmallFile(device_dir + QStringLiteral("model")))
                              .simplified();
    QStringList sources_seen;
    for (const MountEntry& mount : mounts) {
      // A file system mounted again elsewhere (a bind mount) is one drive.
      if (!SourceOnBlock(mount.source, block) || sources_seen.contains(mount.source)) continue;
      sources_seen << mount.source;
      found.push_back({block, mount.mount_point, label});
    }
  }
  return found;
}

}  // namespace sylvo_handheld
