#include "support/udf_images.h"

#include <unistd.h>

#include <filesystem>

#include "engine/source/drive.h"
#include "support/testsupport.h"

namespace sylvo_test {

namespace {

// Bytes that tell file and position apart.
std::vector<uint8_t> sample_bytes(size_t size, unsigned seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = 2463534242u + seed * 7919u;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v[i] = static_cast<uint8_t>(x);
  }
  return v;
}

}  // namespace

bool udf_sample(UdfSample* out, std::string* error) {
  namespace fs = std::filesystem;
  // Made in a private folder and renamed into place, so that test programs
  // running at the same time never see a half-made sample.
  const std::string base = std::string(SYLVO_BINARY_DIR) + "/cache/udf";
  const std::string done = base + "/sample-v2";
  struct File {
    const char* path;
    size_t size;
  };
  // A title set's shape, plus the cases the lookup must tell apart: an empty
  // file, an odd size, and a root file "A" listed before the folder "a" that
  // holds a folder with a file.
  const File files[] = {
      {"VIDEO_TS/VIDEO_TS.IFO", 6144}, {"VIDEO_TS/VTS_01_0.IFO", 12288}, {"VIDEO_TS/VTS_01_1.VOB", 409600},
      {"VIDEO_TS/VTS_01_2.VOB", 5000}, {"VIDEO_TS/EMPTY.DAT", 0},        {"A", 100},
      {"a/B/deep.bin", 70000},
  };
  out->folder = done + "/files";
  out->iso = done + "/sample.iso";
  out->files.clear();
  for (const File& f : files) out->files.push_back(f.path);
  std::error_code ec;
  if (fs::exists(out->iso, ec)) return true;

  const std::string work = base + "/making-" + std::to_string(::getpid());
  fs::remove_all(work, ec);
  fs::create_directories(work + "/files");
  unsigned seed = 1;
  for (const File& f : files) {
    std::string path = work + "/files/" + f.path;
    fs::create_directories(fs::path(path).parent_path());
    auto bytes = sample_bytes(f.size, seed++);
    if (!write_file(path, bytes.data(), bytes.size())) {
      *error = "cannot write " + path;
      return false;
    }
  }
  std::string command = "genisoimage -quiet -udf -V SAMPLE -o " + shell_quote(work + "/sample.iso") + " " +
                        shell_quote(work + "/files") + " 2>&1";
  int status = 0;
  std::string text = capture_command(command, &status);
  if (status != 0) {
    *error = "genisoimage failed (" + std::to_string(status) + "): " + text;
    return false;
  }
  fs::rename(work, done, ec);
  if (ec) fs::remove_all(work, ec);  // another program made it first
  if (!fs::exists(out->iso, ec)) {
    *error = "no sample image at " + out->iso;
    return false;
  }
  return true;
}

bool make_disc_image(const std::string& folder, const std::string& iso, bool udf, std::string* error) {
  std::string command = std::string("genisoimage -quiet ") + (udf ? "-udf " : "") + "-V SYLVO -o " + shell_quote(iso) +
                        " " + shell_quote(folder) + " 2>&1";
  int status = 0;
  std::string text = capture_command(command, &status);
  if (status == 0) return true;
  *error = "genisoimage failed (" + std::to_string(status) + "): " + text;
  return false;
}

uint16_t udf_tag(const std::vector<uint8_t>& image, uint32_t sector) {
  size_t at = static_cast<size_t>(sector) * 2048;
  if (at + 2 > image.size()) return 0;
  return static_cast<uint16_t>(image[at] | image[at + 1] << 8);
}

uint32_t udf_get32(const std::vector<uint8_t>& image, size_t at) {
  return image.at(at) | image.at(at + 1) << 8 | image.at(at + 2) << 16 | static_cast<uint32_t>(image.at(at + 3)) << 24;
}

void udf_put32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

void udf_put16(std::vector<uint8_t>& image, size_t at, uint16_t value) {
  image.at(at) = static_cast<uint8_t>(value);
  image.at(at + 1) = static_cast<uint8_t>(value >> 8);
}

ScopedImageDrive::ScopedImageDrive(const std::string& mount, const std::string& image_path) {
  finish(aspi_register_image(mount.c_str(), image_path.c_str()), mount);
}

ScopedImageDrive::ScopedImageDrive(const std::string& mount, const std::vector<uint8_t>& image) {
  finish(aspi_register_image_memory(mount.c_str(), image.data(), image.size()), mount);
}

void ScopedImageDrive::finish(bool registered, const std::string& mount) {
  if (!registered) return;
  loaded_ = aspi_load();
  size_t rest = 0;
  ok_ = loaded_ && aspi_drive_address((mount + "/x").c_str(), &address_, &rest);
}

ScopedImageDrive::~ScopedImageDrive() {
  if (loaded_) aspi_unload();
  aspi_clear_images();
}

}  // namespace sylvo_test
