// Copying one file in chunks, with progress and a cancel flag, into a
// temporary name beside the target that is renamed only once the data is on
// the disk, so a cancelled or failed copy leaves no partial file.
#pragma once
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

namespace sylvo_handheld {

enum class CopyResult {
  Ok,
  Cancelled,  // the cancel flag was seen; nothing is left at the target
  SameFile,   // source and target are the same file; nothing was touched
  Exists,     // the target exists and replacing was not allowed
  Failed,     // reading, writing (a full disk) or renaming failed
};

struct CopyOptions {
  bool replace = false;               // an existing target may be replaced
  std::int64_t chunk_size = 1 << 20;  // bytes per read and write
  std::int64_t cancel_after = -1;     // test seam: act as cancelled after this many bytes
};

// Progress: bytes copied so far and the file's total size.
using CopyProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

// Copies `source` to `target`. `cancel` is read between chunks. On failure
// *error (when given) receives the system's reason.
CopyResult CopyFileChunked(const QString& source, const QString& target, const std::atomic<bool>& cancel,
                           const CopyProgressFn& progress, const CopyOptions& options = {}, QString* error = nullptr);

// Whether two paths name the same file (same device and inode).
bool SameFile(const QString& a, const QString& b);

}  // namespace sylvo_handheld
