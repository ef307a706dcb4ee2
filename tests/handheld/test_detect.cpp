// Finding the handheld in a fake machine: a sysfs tree of block devices and
// a mount table, with the INQUIRY asked only where sysfs holds no identity;
// the other removable drives and picked folders the drive box offers.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "handheld/detect.h"
#include "handheld/drives.h"
#include "support/testsupport.h"

using namespace sylvo_handheld;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Creates the parent folders first, since opening the file does not; an ASSERT here ends only this
// helper, not the calling test.
void put(const QString& path, const char* text) {
  QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

// A block device in the fake sysfs; a null vendor leaves the identity out.
void add_block(const QString& sys, const char* name, const char* removable, const char* vendor, const char* model) {
  // Lays out <sys>/block/<name>/removable and, when an identity is given, device/vendor and
  // device/model.
  const QString dir = sys + QStringLiteral("/block/") + QLatin1String(name);
  put(dir + QStringLiteral("/removable"), removable);
  if (vendor) {
    put(dir + QStringLiteral("/device/vendor"), vendor);
    put(dir + QStringLiteral("/device/model"), model);
  }
}

// Builds one line in the kernel's mountinfo layout: mount id, parent id, major:minor, root, mount
// point, options, one optional field, the "-" separator, file system type, source and super
// options. For example, mount_line(31, "/media/card", "/dev/sdb1") gives "31 1 8:31 / /media/card
// rw,relatime shared:1 - vfat /dev/sdb1 rw,fmask=0022".
QString mount_line(int id, const char* point, const char* source) {
  return QStringLiteral("%1 1 8:%1 / %2 rw,relatime shared:1 - vfat %3 rw,fmask=0022\n")
      .arg(id)
      .arg(QLatin1String(point), QLatin1String(source));
}

}  // namespace

TEST(HandheldDetect, MountInfoFieldsAndEscapes) {
  const QString text = QStringLiteral(
      "22 1 0:21 / / rw,relatime - ext4 /dev/vda rw\n"
      "40 22 8:17 / /media/user/PSP\\040STICK rw,nosuid shared:7 master:1 - vfat /dev/sdb1 rw\n"
      "bad line\n");
  const std::vector<MountEntry> mounts = ParseMountInfo(text);
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0].mount_point, QStringLiteral("/"));
  EXPECT_EQ(mounts[0].source, QStringLiteral("/dev/vda"));
  // Mountinfo writes a space as the octal escape \040, which the parser turns back into a space.
  // This line also carries two optional fields, so the source has to be found after the "-"
  // separator, not at a fixed field.
  EXPECT_EQ(mounts[1].mount_point, QStringLiteral("/media/user/PSP STICK"));
  EXPECT_EQ(mounts[1].source, QStringLiteral("/dev/sdb1"));
}

TEST(HandheldDetect, IdentityMatchIgnoresCaseAndPadding) {
  const struct {
    const char* vendor;
    const char* product;
    bool match;
  } cases[] = {
      {"SONY", "PSP", true},
      {"Sony", "psp Memory Stick", true},
      {"SONYX", "PSPGO", true},
      {"SON", "PSP", false},
      {"SONY", "PS Vita", false},
      {"Generic", "PSP", false},
      {"Unknown CD-ROM Driver", "", false},
  };
  // From the cases, the vendor must start with SONY and the product with PSP, in any case. So
  // longer names such as SONYX and PSPGO pass, while SON and PS Vita fail.
  for (const auto& c : cases) {
    EXPECT_EQ(IsHandheldIdentity({QLatin1String(c.vendor), QLatin1String(c.product)}), c.match)
        << c.vendor << "/" << c.product;
  }
}

TEST(HandheldDetect, FindsTheMountedPspAndIgnoresOtherDevices) {
  const QString sys = q(sylvo_test::scratch_dir("handheld_detect_sys"));
  add_block(sys, "sda", "0", "SONY    ", "PSP             ");  // fixed: never taken
  add_block(sys, "sdb", "1", "Generic ", "Card Reader     ");  // another removable drive
  add_block(sys, "sdc", "1", "SONY    ", "PSP             ");  // not mounted
  // Values ending in a newline, as sysfs files do, must still match. The disk is mounted through
  // partition 10, so the two-digit number has to be cut from sdd10 to reach the block name.
  add_block(sys, "sdd", "1", "Sony\n", "PSP Memory Stick\n");
  add_block(sys, "mmcblk0", "1", "SONY", "PSP");
  const QString mounts = mount_line(30, "/", "/dev/sda1") + mount_line(31, "/media/card", "/dev/sdb1") +
                         mount_line(32, "/media/sdd10", "/dev/sdd10") + mount_line(33, "/media/mmc", "/dev/mmcblk0p1");
  QStringList asked;
  // The detector takes the sysfs root, the folder for device nodes, a function returning the mount
  // text and a function asked for a device's identity. The last one here records each path and
  // answers nothing.
  HandheldDetector detector(
      sys, QStringLiteral("/nodev"), [&] { return mounts; },
      [&](const QString& path, DeviceIdentity*) {
        asked << path;
        return false;
      });
  const std::vector<HandheldDevice> found = detector.FindHandhelds();
  // Only the removable, mounted disks with a PSP identity are found, in block-name order: mmcblk0
  // (mounted as mmcblk0p1) before sdd.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].block, QStringLiteral("mmcblk0"));
  EXPECT_EQ(found[0].mount_point, QStringLiteral("/media/mmc"));
  EXPECT_EQ(found[1].block, QStringLiteral("sdd"));
  EXPECT_EQ(found[1].mount_point, QStringLiteral("/media/sdd10"));
  EXPECT_EQ(detector.FindHandheldDrive(), QStringLiteral("/media/mmc"));
  // sysfs held every identity, so no device was asked.
  EXPECT_TRUE(asked.isEmpty());
}

TEST(HandheldDetect, AsksTheDeviceWhenSysfsHasNoIdentity) {
  const QString sys = q(sylvo_test::scratch_dir("handheld_detect_inquiry"));
  // sde is mounted as a partition and sdf as the whole disk, while sdg is fixed; none has an
  // identity in sysfs.
  add_block(sys, "sde", "1", nullptr, nullptr);
  add_block(sys, "sdf", "1", nullptr, nullptr);
  add_block(sys, "sdg", "0", nullptr, nullptr);
  const QString mounts = mount_line(40, "/mnt/e", "/dev/sde1") + mount_line(41, "/mnt/f", "/dev/sdf") +
                         mount_line(42, "/mnt/g", "/dev/sdg");
  QStringList asked;
  HandheldDetector detector(
      sys, QStringLiteral("/fake/dev"), [&] { return mounts; },
      [&](const QString& path, DeviceIdentity* id) {
        asked << path;
        const bool psp = path.endsWith(QLatin1String("sdf"));
        // Both answers claim product PSP, so only the vendor decides: sdf says SONY and sde says
        // Generic.
        id->vendor = psp ? QStringLiteral("SONY") : QStringLiteral("Generic");
        id->product = QStringLiteral("PSP");
        return true;
      });
  EXPECT_EQ(detector.FindHandheldDrive(), QStringLiteral("/mnt/f"));
  // Only the two removable disks are asked, each by its block name under the device folder and
  // never by partition; the fixed sdg is not asked.
  EXPECT_EQ(asked, (QStringList{QStringLiteral("/fake/dev/sde"), QStringLiteral("/fake/dev/sdf")}));
}

TEST(HandheldDetect, NoDeviceNoAnswer) {
  const QString sys = q(sylvo_test::scratch_dir("handheld_detect_none"));
  HandheldDetector empty(sys, QStringLiteral("/dev"), [] { return QString(); });
  EXPECT_TRUE(empty.FindHandheldDrive().isEmpty());

  DeviceIdentity id;
  EXPECT_FALSE(InquireDevice(sys + QStringLiteral("/missing"), &id));
  // A plain file does not answer SCSI commands.
  const QString plain = sys + QStringLiteral("/plain");
  put(plain, "x");
  EXPECT_FALSE(InquireDevice(plain, &id));
  // Even when the inquiry fails, the identity is filled with this vendor text, which the identity
  // check rejects.
  EXPECT_EQ(id.vendor, QStringLiteral("Unknown CD-ROM Driver"));
  EXPECT_FALSE(IsHandheldIdentity(id));
}

namespace {

void put_type(const QString& sys, const char* block, const char* type) {
  put(sys + QStringLiteral("/block/") + QLatin1String(block) + QStringLiteral("/device/type"), type);
}

}  // namespace

TEST(HandheldDrives, RemovableDrivesAreMountedCardsAndSticksOnly) {
  const QString sys = q(sylvo_test::scratch_dir("handheld_drives_sys"));
  add_block(sys, "sda", "0", "ATA     ", "Disk            ");  // fixed disk
  add_block(sys, "sdb", "1", "Generic-", "SD/MMC/MS PRO   ");  // card reader, two partitions
  add_block(sys, "sdc", "1", "SONY    ", "PSP             ");  // the handheld
  add_block(sys, "sdd", "1", "Kingston", "DataTraveler    ");  // not mounted
  add_block(sys, "sr0", "1", "HL-DT-ST", "DVDRAM          ");  // optical drive
  add_block(sys, "sde", "1", "ASUS    ", "BW-16D1HT       ");  // optical drive by its type
  put_type(sys, "sde", "5");
  add_block(sys, "mmcblk0", "0", nullptr, nullptr);  // card in a built-in slot
  put_type(sys, "mmcblk0", "SD");
  add_block(sys, "mmcblk1", "0", nullptr, nullptr);  // soldered eMMC
  put_type(sys, "mmcblk1", "MMC");
  const QString mounts = mount_line(30, "/", "/dev/sda1") + mount_line(31, "/media/u/CARD", "/dev/sdb1") +
                         mount_line(32, "/media/u/CARD2", "/dev/sdb2") + mount_line(33, "/srv/card", "/dev/sdb1") +
                         mount_line(34, "/media/u/PSP", "/dev/sdc1") + mount_line(35, "/media/cdrom", "/dev/sr0") +
                         mount_line(36, "/media/bd", "/dev/sde") + mount_line(37, "/media/u/SD", "/dev/mmcblk0p1") +
                         mount_line(38, "/boot", "/dev/mmcblk1p1");
  const HandheldDetector detector(sys, QStringLiteral("/nodev"), [&] { return mounts; });
  const std::vector<RemovableDrive> drives = detector.FindRemovableDrives();
  QStringList seen;
  for (const RemovableDrive& d : drives)
    seen << d.block + QLatin1Char(' ') + d.mount_point + QLatin1Char(' ') + d.label;
  // The fixed disk, the unmounted stick, both optical drives and the soldered eMMC are left out.
  // The card in the built-in slot is kept by its SD type, though its removable flag is 0, with an
  // empty label. sdb appears once per partition, without its second mount on /srv/card. Labels are
  // vendor and model with the padding trimmed.
  EXPECT_EQ(seen, (QStringList{"mmcblk0 /media/u/SD ", "sdb /media/u/CARD Generic- SD/MMC/MS PRO",
                               "sdb /media/u/CARD2 Generic- SD/MMC/MS PRO", "sdc /media/u/PSP SONY PSP"}));

  // The box: the handheld first, then the other drives, then picked folders
  // that exist and are not listed already.
  const QString picked = q(sylvo_test::scratch_dir("handheld_drives_picked"));
  // The picked folders are one that exists, one already offered as a drive and one that does not
  // exist; only the first is added.
  const std::vector<DriveChoice> choices =
      ListDriveChoices(detector, {picked, QStringLiteral("/media/u/CARD"), picked + QStringLiteral("/gone")});
  QStringList roots, texts, tips;
  for (const DriveChoice& c : choices) {
    roots << c.root;
    texts << c.text;
    tips << c.tip;
  }
  EXPECT_EQ(roots, (QStringList{"/media/u/PSP", "/media/u/SD", "/media/u/CARD", "/media/u/CARD2", picked}));
  // A drive's text is the last part of its mount point with its label in brackets, or the mount
  // point itself when the label is empty, as for the SD card. A picked folder shows its name and
  // full path, and its tip is the path alone.
  EXPECT_EQ(texts, (QStringList{"PSP (/media/u/PSP)", "SD (/media/u/SD)", "CARD (Generic- SD/MMC/MS PRO)",
                                "CARD2 (Generic- SD/MMC/MS PRO)",
                                QFileInfo(picked).fileName() + QStringLiteral(" (") + picked + QLatin1Char(')')}));
  EXPECT_EQ(tips[2], QStringLiteral("/media/u/CARD (Generic- SD/MMC/MS PRO)"));
  EXPECT_EQ(tips[4], picked);
  EXPECT_TRUE(choices[0].handheld);
  EXPECT_FALSE(choices[1].handheld);
}

TEST(HandheldDrives, PickedFolderStandsForTheDriveAboveMpRoot) {
  const struct {
    const char* picked;
    const char* root;
  } cases[] = {
      {"/media/u/CARD", "/media/u/CARD"},
      {"/media/u/CARD/", "/media/u/CARD"},
      {"/media/u/CARD/MP_ROOT", "/media/u/CARD"},
      {"/media/u/CARD/mp_root/100mnv01", "/media/u/CARD"},
      {"/media/u/CARD/MP_ROOT/101MNV01/", "/media/u/CARD"},
      {"/media/u/CARD/videos/100MNV01", "/media/u/CARD/videos/100MNV01"},
      {"/MP_ROOT", "/"},
      {"", ""},
  };
  // From the cases, a trailing slash is dropped, and a path with an MP_ROOT part in any case is
  // cut back to the folder above it. A path without one is kept whole, "/MP_ROOT" gives "/", and
  // an empty path stays empty.
  for (const auto& c : cases) EXPECT_EQ(DriveRootOfFolder(QLatin1String(c.picked)), QLatin1String(c.root)) << c.picked;
}

TEST(HandheldDrives, ShownDriveAfterARefill) {
  const std::vector<DriveChoice> card_only = {{"/c", "/c", "/c", false}};
  const std::vector<DriveChoice> psp_and_card = {{"/p", "PSP (/p)", "PSP (/p)", true}, {"/c", "/c", "/c", false}};
  const struct {
    const std::vector<DriveChoice>* choices;
    const char* wanted;
    const char* current;
    QStringList known;
    // The index of the entry to show after the list is filled again, or -1 when there is none.
    int pick;
  } cases[] = {
      {&card_only, "", "", {}, 0},             // nothing shown before: the first drive
      {&card_only, "", "/gone", {}, 0},        // the shown drive left
      {&psp_and_card, "", "/c", {}, 0},        // a handheld plugged in is shown
      {&psp_and_card, "", "/c", {"/p"}, 1},    // a known handheld does not take over
      {&psp_and_card, "/c", "/p", {}, 1},      // the user's pick wins
      {&psp_and_card, "/x", "/c", {"/p"}, 1},  // a pick not listed changes nothing
  };
  // A listed pick wins. Otherwise the current drive stays unless a handheld missing from known has
  // appeared, and when the current drive is empty or gone the first entry is shown; an empty list
  // gives -1.
  for (const auto& c : cases) {
    EXPECT_EQ(PickDriveChoice(*c.choices, QLatin1String(c.wanted), QLatin1String(c.current), c.known), c.pick)
        << c.wanted << " " << c.current;
  }
  EXPECT_EQ(PickDriveChoice({}, QString(), QStringLiteral("/c"), {}), -1);
}
