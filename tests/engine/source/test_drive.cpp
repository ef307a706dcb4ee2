// Drive access: READ(10) chunking, retries and unit attention, READ
// CAPACITY, load counting, mount lookup, SG_IO result checks, and drive-file
// seeks of the block file layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/source/blockfile.h"
#include "engine/source/drive.h"
#include "engine/source/udf.h"
#include "support/testsupport.h"
#include "support/udf_images.h"

namespace {

using namespace sylvo_test;

// Mount path that every image drive in this file is registered under; the command log, fault
// settings and block length are all looked up by this same string.
const char* const kMount = "/run/sylvo-test/dvd";

// Fills each 2048-byte sector with 4-byte groups of sector number low byte, sector number high
// byte, offset low byte and 0xA5. For example, sector 258 at offset 4 gives 2, 1, 4, 0xA5. Sectors
// up to 65535 are told apart, so a read from the wrong place shows up as a mismatch.
std::vector<uint8_t> numbered_sectors(uint32_t count) {
  std::vector<uint8_t> image(static_cast<size_t>(count) * 2048);
  for (uint32_t s = 0; s < count; ++s)
    for (uint32_t i = 0; i < 2048; i += 4) {
      image[s * 2048 + i] = static_cast<uint8_t>(s);
      image[s * 2048 + i + 1] = static_cast<uint8_t>(s >> 8);
      image[s * 2048 + i + 2] = static_cast<uint8_t>(i);
      image[s * 2048 + i + 3] = 0xA5;
    }
  return image;
}

// READ(10) commands the image received since `from`.
std::vector<std::pair<uint32_t, uint32_t>> reads_since(size_t from) {
  // Keeps only commands with opcode 0x28 (READ(10)) from the drive's log, as (first sector, sector
  // count) pairs. Entries before index `from` are dropped, so each case sees only its own
  // commands.
  std::vector<std::pair<uint32_t, uint32_t>> out;
  auto commands = aspi_image_commands(kMount);
  for (size_t i = from; i < commands.size(); ++i)
    if (commands[i].Opcode == 0x28) out.emplace_back(commands[i].Lba, commands[i].Count);
  return out;
}

TEST(DriveRead, ChunksOfAtMost32Sectors) {
  const std::vector<uint8_t> image = numbered_sectors(300);
  ScopedImageDrive drive(kMount, image);
  ASSERT_TRUE(drive.ok());
  struct Case {
    uint32_t first, count, size;
    std::vector<std::pair<uint32_t, uint32_t>> reads;
  };
  // A request is split into READ(10) commands of at most 32 sectors, each starting where the last
  // ended. For example, 40 sectors from 10 give (10,32) then (42,8), and 65 from 0 leave a
  // 1-sector tail. A count of zero sends no command at all.
  const Case cases[] = {
      {10, 40, 2048, {{10, 32}, {42, 8}}},
      {0, 65, 2048, {{0, 32}, {32, 32}, {64, 1}}},
      {5, 32, 2048, {{5, 32}}},
      {7, 0, 2048, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    size_t before = aspi_image_commands(kMount).size();
    // One byte more than the request, all set to 0xEE, so the last byte catches any write past the
    // requested sectors.
    std::vector<uint8_t> buffer(static_cast<size_t>(c.count) * 2048 + 1, 0xEE);
    EXPECT_EQ(aspi_read_sectors(drive.address(), c.first, c.count, c.size, buffer.data(), nullptr), SS_COMP);
    EXPECT_EQ(reads_since(before), c.reads);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end() - 1, image.begin() + c.first * 2048));
    EXPECT_EQ(buffer.back(), 0xEE);  // nothing written past the request
  }
}

TEST(DriveRead, RetriesAndUnitAttention) {
  ScopedImageDrive drive(kMount, numbered_sectors(100));
  ASSERT_TRUE(drive.ok());
  enum Fault { kFlakyOnce, kFlakyTwice, kUnitAttention, kUnreadable, kBeyondEnd };
  struct Case {
    const char* what;
    Fault fault;
    uint8_t status;
    size_t commands;
  };
  const Case cases[] = {
      {"fails once: the second try reads", kFlakyOnce, SS_COMP, 2},
      {"fails twice: two tries, then an error", kFlakyTwice, SS_ERR, 2},
      {"unit attention: no second try", kUnitAttention, SS_ERR, 1},
      {"unreadable: two tries", kUnreadable, SS_ERR, 2},
      {"past the last sector", kBeyondEnd, SS_ERR, 2},
  };
  // The sector moves on by 5 for each case (15, 20, 25, 30), so a fault set by one case never lies
  // in another case's two-sector read.
  uint32_t sector = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sector += 5;
    switch (c.fault) {
      case kFlakyOnce: aspi_image_set_flaky(kMount, sector, 1); break;
      case kFlakyTwice: aspi_image_set_flaky(kMount, sector, 2); break;
      case kUnitAttention: aspi_image_set_unit_attention(kMount, sector); break;
      case kUnreadable: aspi_image_set_unreadable(kMount, sector, 1); break;
      // Sector 99 is the last of the 100-sector image, so a two-sector read runs past the end. It
      // is tried twice like any other failure.
      case kBeyondEnd: sector = 99; break;
    }
    size_t before = aspi_image_commands(kMount).size();
    uint8_t buffer[2 * 2048];
    EXPECT_EQ(aspi_read_sectors(drive.address(), sector, 2, 2048, buffer, nullptr), c.status);
    EXPECT_EQ(reads_since(before).size(), c.commands);
  }
  // A failed chunk ends the read: later chunks are not asked for.
  aspi_image_set_unreadable(kMount, 3, 1);
  size_t before = aspi_image_commands(kMount).size();
  std::vector<uint8_t> buffer(64 * 2048);
  EXPECT_EQ(aspi_read_sectors(drive.address(), 0, 64, 2048, buffer.data(), nullptr), SS_ERR);
  EXPECT_EQ(reads_since(before).size(), 2u);
}

TEST(DriveRead, RefusedRequests) {
  ScopedImageDrive drive(kMount, numbered_sectors(10));
  ASSERT_TRUE(drive.ok());
  uint8_t buffer[2048];
  int dummy = 0;
  // A non-null read-ahead pointer is refused even though the sectors exist.
  EXPECT_EQ(aspi_read_sectors(drive.address(), 0, 1, 2048, buffer, &dummy), SS_ERR);  // no read-ahead
  // A first sector of 0xFFFFFFFF with a count of 2 runs past the 32-bit sector range.
  EXPECT_EQ(aspi_read_sectors(drive.address(), 0xFFFFFFFF, 2, 2048, buffer, nullptr), SS_ERR);
  EXPECT_EQ(aspi_read_sectors(drive.address(), 0, 1, 0, buffer, nullptr), SS_ERR);
  // Adding 1 << 16 gives the next drive slot, the part of an address that DriveState shows growing
  // per drive. Setting the low bit gives an address with a nonzero low part. Both are refused, as
  // is a sector size of 0.
  EXPECT_EQ(aspi_read_sectors(drive.address() + (1 << 16), 0, 1, 2048, buffer, nullptr), SS_ERR);
  EXPECT_EQ(aspi_read_sectors(drive.address() | 1, 0, 1, 2048, buffer, nullptr), SS_ERR);
  const uint8_t unknown[10] = {0x12};
  // The command with first byte 0x12 is not answered by the image drive and comes back SS_ERR.
  EXPECT_EQ(aspi_exec(drive.address(), 2, SRB_DIR_IN, unknown, 10, buffer, 36), SS_ERR);
}

TEST(DriveCapacity, LastBlockAndLength) {
  struct Case {
    size_t bytes;
    uint32_t block_length;
    bool ok;
    uint32_t last;
  };
  // The last sector counts whole 2048-byte sectors of the image whatever block length is set, and
  // that block length is only echoed back. So 2048 bytes with length 512 gives last 0, not 3, and
  // 300*2048+1000 bytes gives 299.
  const Case cases[] = {
      {300 * 2048, 2048, true, 299},
      {300 * 2048 + 1000, 2048, true, 299},  // a partial sector is not counted
      {2048, 512, true, 0},
      {1000, 2048, false, 0},  // no whole sector: no medium
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image(c.bytes, 0);
    ScopedImageDrive drive(kMount, image);
    ASSERT_TRUE(drive.ok());
    aspi_image_set_block_length(kMount, c.block_length);
    // Set to 7 beforehand so the checks show the call wrote both outputs.
    uint32_t last = 7, length = 7;
    EXPECT_EQ(aspi_read_capacity(drive.address(), &last, &length), c.ok);
    if (c.ok) {
      EXPECT_EQ(last, c.last);
      EXPECT_EQ(length, c.block_length);
    }
  }
}

TEST(DriveLoad, ReferencesAndNoUsableDrive) {
  aspi_clear_images();
  uint32_t address = 0;
  const std::vector<uint8_t> bytes = read_file("/proc/mounts");
  // The empty-load check only runs where /proc/mounts lists no optical mount, since a real drive
  // would make the load succeed.
  if (aspi_parse_mounts(std::string(bytes.begin(), bytes.end())).empty()) {
    // No optical drive and no image: "no usable drive".
    EXPECT_FALSE(aspi_load());
    EXPECT_EQ(aspi_support_info(), 0u);
  }
  ASSERT_TRUE(aspi_register_image_memory(kMount, numbered_sectors(300).data(), 300 * 2048));
  const std::string name = std::string(kMount) + "/VIDEO_TS/VTS_01_1.VOB";
  // An address is only found after a load, even for a drive already registered.
  EXPECT_FALSE(aspi_drive_address(name.c_str(), &address));  // not loaded yet
  ASSERT_TRUE(aspi_load());
  ASSERT_TRUE(aspi_load());
  EXPECT_GE(aspi_support_info(), 1u);
  // Loads are counted: after two loads, one unload leaves the drives in place and the second takes
  // them away. An address obtained earlier then reads as SS_ERR.
  aspi_unload();
  EXPECT_GE(aspi_support_info(), 1u);
  EXPECT_TRUE(aspi_drive_address(name.c_str(), &address));
  aspi_unload();
  EXPECT_EQ(aspi_support_info(), 0u);
  EXPECT_FALSE(aspi_drive_address(name.c_str(), &address));
  uint8_t buffer[2048];
  EXPECT_EQ(aspi_read_sectors(address, 0, 1, 2048, buffer, nullptr), SS_ERR);
  aspi_unload();  // one too many does nothing
  aspi_clear_images();
}

TEST(DriveAddress, MountLookup) {
  aspi_clear_images();
  const auto image = numbered_sectors(300);
  ASSERT_TRUE(aspi_register_image_memory("/mnt/dvd", image.data(), image.size()));
  ASSERT_TRUE(aspi_register_image_memory("/mnt/dvd/inner/", image.data(), image.size()));
  ASSERT_TRUE(aspi_register_image_memory("/mnt/dvd2", image.data(), image.size()));
  ASSERT_TRUE(aspi_load());
  uint32_t outer = 0, inner = 0, other = 0;
  size_t rest = 0;
  // `rest` is the index in the path where the part after the mount begins. For "/mnt/dvd/…" it is
  // 8, the length of "/mnt/dvd", so it points at the '/' that follows.
  ASSERT_TRUE(aspi_drive_address("/mnt/dvd/x", &outer, &rest));
  ASSERT_TRUE(aspi_drive_address("/mnt/dvd/inner/x", &inner, &rest));
  ASSERT_TRUE(aspi_drive_address("/mnt/dvd2/x", &other, &rest));
  EXPECT_NE(outer, inner);
  EXPECT_NE(outer, other);
  struct Case {
    const char* path;
    bool found;
    uint32_t* address;
    size_t rest;
  };
  // The longest registered mount that ends at a '/' of the path wins. So "/mnt/dvd/innerx" falls
  // back to "/mnt/dvd", and a trailing '/' in a registration is ignored. Matching is
  // case-sensitive, needs an absolute path, and needs a file name after the mount.
  const Case cases[] = {
      {"/mnt/dvd/VIDEO_TS/VTS_01_1.VOB", true, &outer, 8},
      {"/mnt/dvd/inner/VIDEO_TS/A.VOB", true, &inner, 14},  // the longest mount wins
      {"/mnt/dvd/innerx/A.VOB", true, &outer, 8},
      {"/mnt/dvd2/A.VOB", true, &other, 9},
      {"/mnt/dvd3/A.VOB", false, nullptr, 0},
      {"/mnt/dvd", false, nullptr, 0},  // the mount itself names no file
      {"/MNT/DVD/A.VOB", false, nullptr, 0},
      {"mnt/dvd/A.VOB", false, nullptr, 0},
      {"", false, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    uint32_t address = 0xDEAD;
    size_t at = 0;
    EXPECT_EQ(aspi_drive_address(c.path, &address, &at), c.found);
    if (c.found) {
      EXPECT_EQ(address, *c.address);
      EXPECT_EQ(at, c.rest);
    }
  }
  // Registering the same mount again replaces the image, same address.
  ASSERT_TRUE(aspi_register_image_memory("/mnt/dvd/", image.data(), 2048 * 260));
  // Re-registering "/mnt/dvd/" with only 260 sectors keeps the old address but serves the new
  // image, as the capacity of 259 shows.
  uint32_t again = 0;
  ASSERT_TRUE(aspi_drive_address("/mnt/dvd/x", &again, &rest));
  EXPECT_EQ(again, outer);
  uint32_t last = 0, length = 0;
  ASSERT_TRUE(aspi_read_capacity(again, &last, &length));
  EXPECT_EQ(last, 259u);
  // A relative mount or an image file that cannot be opened is refused.
  EXPECT_FALSE(aspi_register_image("relative", "/nonexistent"));
  EXPECT_FALSE(aspi_register_image("/mnt/x", "/nonexistent/image.iso"));
  aspi_reset_state();
}

TEST(DriveState, ResetForgetsEveryDriveAndLoad) {
  aspi_reset_state();
  const auto image = numbered_sectors(20);
  ASSERT_TRUE(aspi_register_image_memory("/mnt/a", image.data(), image.size()));
  ASSERT_TRUE(aspi_register_image_memory("/mnt/b", image.data(), image.size()));
  ASSERT_TRUE(aspi_load());
  ASSERT_TRUE(aspi_load());
  uint32_t address = 0;
  ASSERT_TRUE(aspi_drive_address("/mnt/b/x", &address));
  // Slots go in registration order, each taking the next multiple of 1 << 16, so the second drive
  // is at 1 << 16. After a reset, the first registration takes slot 0 again.
  EXPECT_EQ(address, 1u << 16);
  aspi_reset_state();
  EXPECT_EQ(aspi_support_info(), 0u);
  EXPECT_FALSE(aspi_drive_address("/mnt/b/x", &address));
  EXPECT_EQ(aspi_image_drive("/mnt/a"), nullptr);
  // After the reset, fault setters on a forgotten mount report failure.
  EXPECT_FALSE(aspi_image_set_flaky("/mnt/b", 0, 1));
  // Loads start again from none, and slots from 0.
  ASSERT_TRUE(aspi_register_image_memory("/mnt/b", image.data(), image.size()));
  ASSERT_TRUE(aspi_load());
  ASSERT_TRUE(aspi_drive_address("/mnt/b/x", &address));
  EXPECT_EQ(address, 0u);
  aspi_unload();
  EXPECT_EQ(aspi_support_info(), 0u);
  aspi_reset_state();
}

TEST(DriveMounts, OpticalMountsFromProcMounts) {
  const std::string text =
      "sysfs /sys sysfs rw 0 0\n"
      "/dev/sda1 / ext4 rw 0 0\n"
      "/dev/sr0 /media/cdrom0 iso9660 ro,nosuid 0 0\n"
      "/dev/sr1 /media/my\\040disc udf ro 0 0\n"
      "/dev/sr /media/bad udf ro 0 0\n"
      "/dev/sr0x /media/bad2 udf ro 0 0\n"
      "/dev/sr2 relative udf ro 0 0\n"
      "/dev/sr3\n"
      "\n";
  // Only lines whose device is /dev/sr followed by digits alone and whose mount point is absolute
  // are kept, in file order. The \040 octal escape becomes a space. A bare "/dev/sr", "/dev/sr0x",
  // a relative mount, a device-only line and an empty line are all dropped.
  const auto mounts = aspi_parse_mounts(text);
  const std::vector<std::pair<std::string, std::string>> expected = {{"/dev/sr0", "/media/cdrom0"},
                                                                     {"/dev/sr1", "/media/my disc"}};
  EXPECT_EQ(mounts, expected);
}

TEST(DriveSgio, SenseKeys) {
  struct Case {
    std::vector<uint8_t> sense;
    uint8_t key;
  };
  // Response codes 0x70/0x71 (fixed format) carry the key in the low nibble of byte 2, and
  // 0x72/0x73 (descriptor format) carry it in byte 1. The top bit of byte 0 is masked off, so 0xF0
  // reads as 0x70, and 0x26 gives key 6. Data too short to reach the key, or with another response
  // code, gives 0.
  const Case cases[] = {
      {{0x70, 0, 0x03, 0, 0, 0, 0, 10}, 3},  // fixed format
      {{0xF0, 0, 0x26, 0}, 6},               // valid bit set, filemark bits ignored
      {{0x71, 0, 0x02}, 2},
      {{0x72, 0x05, 0x24, 0}, 5},  // descriptor format
      {{0x73, 0x06}, 6},
      {{0x70, 0}, 0},        // too short for the key
      {{0x00, 0, 0x03}, 0},  // no sense data
      {{}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(aspi_sense_key(c.sense.data(), c.sense.size()), c.key);
}

TEST(DriveSgio, EveryResultFieldIsChecked) {
  const uint8_t medium[] = {0x70, 0, 0x03, 0, 0, 0, 0, 10};
  const uint8_t attention[] = {0x70, 0, 0x06, 0, 0, 0, 0, 10};
  const uint8_t recovered[] = {0x70, 0, 0x01, 0, 0, 0, 0, 10};
  struct Case {
    const char* what;
    uint32_t info;
    uint8_t status;
    uint16_t host, driver;
    int32_t resid;
    const uint8_t* sense;
    size_t sense_length;
    uint8_t result, key;
  };
  // Any one nonzero field among info, host, the driver value 6, resid, or status 8 or 2 makes the
  // result SS_ERR. The exception is sense key 1 (recovered), which counts as success even with
  // status 2 and driver 8. With status 2, the key comes from the sense data.
  const Case cases[] = {
      {"good", 0, 0, 0, 0, 0, nullptr, 0, SS_COMP, 0},
      {"medium error", 1, 2, 0, 8, 0, medium, 8, SS_ERR, 3},
      {"unit attention", 1, 2, 0, 8, 0, attention, 8, SS_ERR, 6},
      {"recovered error", 1, 2, 0, 8, 0, recovered, 8, SS_COMP, 1},
      {"time-out", 1, 0, 3, 0, 0, nullptr, 0, SS_ERR, 0},
      {"host fault", 1, 0, 7, 0, 0, nullptr, 0, SS_ERR, 0},
      {"driver fault", 1, 0, 0, 6, 0, nullptr, 0, SS_ERR, 0},
      {"short transfer", 0, 0, 0, 0, 2048, nullptr, 0, SS_ERR, 0},
      {"busy", 1, 8, 0, 0, 0, nullptr, 0, SS_ERR, 0},
      {"info flags a problem only", 1, 0, 0, 0, 0, nullptr, 0, SS_ERR, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _DRIVE_RESULT r = aspi_sgio_result(c.info, c.status, c.host, c.driver, c.resid, c.sense, c.sense_length);
    EXPECT_EQ(r.Status, c.result);
    EXPECT_EQ(r.SenseKey, c.key);
  }
}

TEST(DriveSgio, DevicesThatAreNoDriveFail) {
  const uint8_t cdb[10] = {0x25};
  uint8_t data[8];
  for (const char* device : {"/nonexistent/sr9", "/dev/null"}) {
    SCOPED_TRACE(device);
    // Building the backend succeeds for a missing path or /dev/null; only the READ CAPACITY(10)
    // command (0x25) it executes reports SS_ERR. The caller owns the backend and deletes it.
    _DRIVE_BACKEND* backend = aspi_sgio_backend(device, 1000);
    EXPECT_EQ(backend->execute(cdb, 10, data, sizeof(data)).Status, SS_ERR);
    delete backend;
  }
}

// Drive-file seeks of the block file layer: whole sectors, signed, inside the file.
TEST(DriveBlockFile, SeeksStayInsideTheFile) {
  UdfSample sample;
  std::string error;
  ASSERT_TRUE(udf_sample(&sample, &error)) << error;
  ScopedImageDrive drive(kMount, sample.iso);
  ASSERT_TRUE(drive.ok());
  // With drive access on, a file under a registered mount opens through the drive, which the
  // non-null Extent shows. It is switched off again at the end so later tests read ordinary files.
  blk_set_drive_access(1);
  _BLOCK_FILE* f = blk_open((std::string(kMount) + "/VIDEO_TS/VTS_01_1.VOB").c_str(), 0, 0);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->Extent, nullptr);
  const std::vector<uint8_t> original = read_file(sample.folder + "/VIDEO_TS/VTS_01_1.VOB");
  // Sector-aligned (200 sectors), so rounding down never passes the end.
  const int64_t size = 409600;
  EXPECT_EQ(f->FileSize, size);
  struct Case {
    int64_t offset;
    int32_t origin;
    int64_t result;  // -1 refused (position unchanged)
  };
  // Each case reads one sector after the seek, moving on by 2048.
  const Case cases[] = {
      {5000, 0, 4096},  // the file's third sector
      {2047, 1, 6144},  // less than a sector further
      {-1, 1, 6144},    // rounds down
      {-1, 0, -1},      // before the start
      {0, 2, size},     // the end
      {-2048, 2, size - 2048},
      {-5000, 1, size - 6144},
      {1LL << 40, 0, size},  // past the end: the end
      {-(1LL << 40), 1, -1},
      {4096, 2, size},
      {0, 3, -1},
      {0, 0, 0},
  };
  // Tracks where the file should be: the last accepted seek plus the sector read after it. Traced:
  // 5000 rounds to 4096, the read leaves 6144, then 6144+2047 = 8191 rounds back to 6144.
  int64_t position = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "/" << c.origin);
    int64_t r = blk_seek(f, c.offset, c.origin);
    EXPECT_EQ(r, c.result);
    if (r >= 0) position = r;
    // A refused seek leaves both the drive sector and SectorPos where they were.
    EXPECT_EQ(f->Extent->Current, f->Extent->First + position / 2048);
    EXPECT_EQ(f->SectorPos, position / 2048);
    uint8_t buffer[2048];
    int32_t n = blk_read(f, buffer, 2048);
    if (position < size) {
      ASSERT_EQ(n, 2048);
      EXPECT_TRUE(std::equal(buffer, buffer + 2048, original.begin() + position));
      position += 2048;
    } else {
      EXPECT_EQ(n, 0);
    }
    // Puts the file back at `position` so each case's offset counts from a known point. For
    // example, after the end case, size-2048 reads up to size, and then -5000 gives size-5000,
    // which rounds down to size-6144.
    blk_seek(f, position, 0);
  }
  // A read of less than a sector reads nothing from a drive file.
  uint8_t small[100];
  // A read of fewer than 2048 bytes returns 0 even at the start of the file.
  blk_seek(f, 0, 0);
  EXPECT_EQ(blk_read(f, small, 100), 0);
  blk_close(f);
  blk_set_drive_access(0);
}

}  // namespace
