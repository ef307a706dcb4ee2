// Disc images for the UDF reader and drive access tests: a small UDF image
// made by genisoimage from a folder of known files, byte patching helpers,
// and an image drive registered for the length of one test.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sylvo_test {

// A folder of known files and its UDF image (cached in the build tree).
struct UdfSample {
  std::string folder;              // the files as ordinary files
  std::string iso;                 // genisoimage -udf of the folder
  std::vector<std::string> files;  // paths of the files inside the folder, '/'-separated
};
// Makes (or reuses) the sample; false with a message in *error on failure.
bool udf_sample(UdfSample* out, std::string* error);

// genisoimage of a folder into `iso`, with a UDF file system beside the
// ISO 9660 one when `udf` is set; false with the tool's output in *error.
bool make_disc_image(const std::string& folder, const std::string& iso, bool udf, std::string* error);

// Tag identifier of a sector of an image, 0 outside it.
uint16_t udf_tag(const std::vector<uint8_t>& image, uint32_t sector);
// Little-endian field access inside an image.
uint32_t udf_get32(const std::vector<uint8_t>& image, size_t at);
void udf_put32(std::vector<uint8_t>& image, size_t at, uint32_t value);
void udf_put16(std::vector<uint8_t>& image, size_t at, uint16_t value);

// Registers an image (file or bytes) under a mount path and loads drive
// access; unregisters and unloads at the end of the scope.
class ScopedImageDrive {
 public:
  ScopedImageDrive(const std::string& mount, const std::string& image_path);
  ScopedImageDrive(const std::string& mount, const std::vector<uint8_t>& image);
  ~ScopedImageDrive();
  bool ok() const { return ok_; }
  uint32_t address() const { return address_; }

 private:
  void finish(bool registered, const std::string& mount);
  bool ok_ = false;
  bool loaded_ = false;
  uint32_t address_ = 0;
};

}  // namespace sylvo_test
