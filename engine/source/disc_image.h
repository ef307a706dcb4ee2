// Disc image files read as DVDs, without mounting them: an image file is
// registered as a drive under its own path, so that a name below it
// ("/d/disc.iso/VIDEO_TS/VTS_01_1.VOB") is a file inside the image, which the
// block file layer finds through the UDF reader and reads as raw sectors.
// Runs on the thread that opens sources.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// What a disc image file holds, as far as the DVD source is concerned.
enum : int32_t {
  SRC_IMAGE_DVD = 0,            // a UDF volume with title sets in its VIDEO_TS folder
  SRC_IMAGE_UNREADABLE = 1,     // the file cannot be opened
  SRC_IMAGE_NO_VOLUME = 2,      // no ISO 9660 or UDF volume (another kind of file, or zeros)
  SRC_IMAGE_NO_UDF = 3,         // a volume without a UDF file system that can be read
  SRC_IMAGE_TRUNCATED = 4,      // the file ends before the volume's data does
  SRC_IMAGE_NO_TITLE_SETS = 5,  // a readable volume without VIDEO_TS/VTS_nn_0.IFO
};

// One entry of a folder inside an image.
struct _DISC_ENTRY {
  std::string Name;
  bool IsDir;
};

// What src_check_disc_image found.
struct _DISC_IMAGE_CHECK {
  int32_t Result = SRC_IMAGE_UNREADABLE;
  // SRC_IMAGE_DVD: the title sets' IFO files, "<image>/<VIDEO_TS>/VTS_nn_0.IFO"
  // with the names as recorded, sorted by name.
  std::vector<std::string> TitleSets;
  uint32_t Sectors = 0;        // 2048-byte sectors the file holds
  uint32_t VolumeSectors = 0;  // SRC_IMAGE_TRUNCATED: sectors the volume's data needs
};

// True when the file's sector 16 begins an ISO 9660 or UDF volume
// recognition sequence: the file is a disc image whatever its name.
bool src_is_disc_image_file(const char* path);

// Registers an image file as the drive of the names below its path; an
// image registered there already stays when it is the same, unchanged file.
// False when the file cannot be opened.
bool src_register_disc_image(const char* image_path);

// The entries of a folder inside a registered image: the image's own path
// for its root folder, "<image>/VIDEO_TS" for a folder below (any case).
// Parent and deleted entries are left out. False when the folder cannot be
// read.
bool src_list_disc_folder(const char* folder_path, std::vector<_DISC_ENTRY>* entries);

// Registers an image and checks that it reads as a DVD: a volume, complete,
// with a UDF file system and title sets.
_DISC_IMAGE_CHECK src_check_disc_image(const char* image_path);
// The same check of an image registered already under `mount_path` (a file
// or bytes in memory).
_DISC_IMAGE_CHECK src_check_registered_image(const char* mount_path);
