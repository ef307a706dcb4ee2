// Copying one file in chunks, with progress and a cancel flag, into a
// temporary name beside the target that is renamed only once the data is on
// the disk, so a cancelled or failed copy leaves no partial file. Data made
// in memory (a thumbnail) is written the same way.
#pragma once
#include <QByteArray>
#include <QString>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>

namespace sylvo_handheld {

enum class CopyResult {
  Ok,
  // The file is in place, but a step after it took its name failed (the
  // folder could not be synced); the reason says which.
  OkWithWarning,
  Cancelled,  // the cancel flag was seen; nothing is left at the target
  SameFile,   // source and target are the same file; nothing was touched
  Exists,     // the target exists and replacing was not allowed
  Failed,     // reading, writing (a full disk) or renaming failed
};

// The steps of writing a file through its temporary name, each of which a
// full or pulled stick can make fail.
enum class WriteStep {
  None,
  Write,   // writing the data
  Flush,   // bringing it onto the disk (fsync)
  Close,   // closing the temporary file
  Rename,  // moving it into place
};

struct CopyOptions {
  bool replace = false;  // an existing target may be replaced
  // Without `replace`: gives the next free name in the target's folder when
  // the target is taken, before the copy or by another copy meanwhile; the
  // file then goes there. Empty: a taken target gives Exists.
  std::function<QString()> next_free_name;
  std::int64_t chunk_size = 1 << 20;      // bytes per read and write
  std::int64_t cancel_after = -1;         // test seam: act as cancelled after this many bytes
  WriteStep fail_step = WriteStep::None;  // test seam: this step fails with `fail_errno`
  int fail_errno = ENOSPC;
};

// Progress: bytes copied so far and the file's total size.
using CopyProgressFn = std::function<void(std::int64_t done, std::int64_t total)>;

// Copies `source` to `target`. `cancel` is read between chunks. On failure
// *error (when given) receives the system's reason (with OkWithWarning: what
// could not be done). *written_to (when given) receives the name the file
// took (another than `target` with `next_free_name`).
CopyResult CopyFileChunked(const QString& source, const QString& target, const std::atomic<bool>& cancel,
                           const CopyProgressFn& progress, const CopyOptions& options = {}, QString* error = nullptr,
                           QString* written_to = nullptr);

// Writes `data` to `target` through a temporary name beside it, renamed into
// place once it is whole on the disk; every step's result is checked. On
// failure the target is as it was (missing, or the previous whole file), no
// temporary file is left and *error (when given) receives the system's
// reason. Only `replace`, `chunk_size` and the failure seam of `options`
// apply; the result is Ok, OkWithWarning, Exists or Failed.
CopyResult WriteFileWhole(const QString& target, const QByteArray& data, const CopyOptions& options = {},
                          QString* error = nullptr);

// Whether two paths name the same file (sylvo_files::SameFileNode).
bool SameFile(const QString& a, const QString& b);

}  // namespace sylvo_handheld
