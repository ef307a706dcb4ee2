// The copy commands of the handheld window without the window: videos to the
// memory stick under the next free "M4V%05d.MP4" name with their thumbnails,
// and videos from the stick into the local folder. Planning (which runs on
// the UI thread and may ask the user) is apart from copying (which runs on a
// worker and only reports).
#pragma once
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <vector>

#include "handheld/copyfile.h"

namespace sylvo_handheld {

// One video to copy from the stick.
struct TransferTask {
  QString source;        // video on the stick
  QString target;        // path in the local folder
  bool replace = false;  // the user agreed to replace the existing target
};

// What a copy command did.
struct TransferReport {
  QStringList written;  // videos that arrived, in order
  QStringList errors;   // one message per failure, for the user
  bool cancelled = false;
};

class HandheldTransfer {
 public:
  // Called on the copying thread before each video with its label text
  // ("Copy " and the source's file name).
  using LabelFn = std::function<void(const QString&)>;
  // Asked on the UI thread whether an existing local file may be replaced.
  using AskReplaceFn = std::function<bool(const QString& target)>;

  // The cancel flag (the window's Cancel button sets it).
  std::atomic<bool> cancel{false};
  // Chunk size and the tests' cancel point and failure seam for every file
  // copied or written.
  CopyOptions copy_options;
  LabelFn on_label;
  CopyProgressFn on_progress;

  // Copies each source to the stick's copy folder `device_folder` under the
  // next free name, then its ".thm" beside it, or a generated thumbnail when
  // `make_thumbnails` is set and the source has none. A thumbnail that cannot
  // be written is reported; its video, already whole, stays.
  TransferReport CopyToDevice(const QStringList& sources, const QString& device_folder, bool make_thumbnails);

  // The tasks of a copy from the stick into `folder`. A source whose target
  // is the source itself is refused with a message in *refusals; an existing
  // target is replaced only when `ask_replace` agrees, else it is skipped.
  static std::vector<TransferTask> PlanCopyFromDevice(const QStringList& sources, const QString& folder,
                                                      const AskReplaceFn& ask_replace, QStringList* refusals);
  // Runs planned copies from the stick, each video with its ".thm".
  TransferReport CopyFromDevice(const std::vector<TransferTask>& tasks);

 private:
  // Copies one file and reports what went wrong. With `next_free_name` a
  // taken target gives way to the name it gives; *written_to receives the
  // name the file took.
  CopyResult CopyOne(const QString& source, const QString& target, bool replace, TransferReport* report,
                     const std::function<QString()>& next_free_name = {}, QString* written_to = nullptr);
};

}  // namespace sylvo_handheld
