/*
 * Carries out the handheld copy commands. CopyOne wraps CopyFileChunked with the shared cancel
 * flag, progress callback and copy options, and turns each outcome into a message in the
 * TransferReport. CopyToDevice names each video with NextDeviceFileName, then copies its own
 * ".thm" or generates one. PlanCopyFromDevice settles targets and replacements beforehand, so
 * CopyFromDevice only copies. Both copy loops check the cancel flag before each video and stop at
 * the first Cancelled result, so videos already in written stay listed.
 */
#include "handheld/transfer.h"

#include <QDir>
#include <QFileInfo>

#include "handheld/names.h"
#include "handheld/thumbnail.h"
#include "handheld/videolist.h"

namespace sylvo_handheld {

CopyResult HandheldTransfer::CopyOne(const QString& source, const QString& target, bool replace, TransferReport* report,
                                     const std::function<QString()>& next_free_name, QString* written_to) {
  // A local copy is changed, so the shared copy_options keep their own replace and next_free_name
  // for later calls.
  CopyOptions options = copy_options;
  options.replace = replace;
  options.next_free_name = next_free_name;
  QString reason, written = target;
  const CopyResult result = CopyFileChunked(source, target, cancel, on_progress, options, &reason, &written);
  // written starts as target, so the caller gets target unless CopyFileChunked reports another
  // name.
  if (written_to) *written_to = written;
  switch (result) {
    case CopyResult::Ok: break;
    case CopyResult::OkWithWarning:
      report->errors
          << QStringLiteral("%1 was copied to %2, but %3").arg(DisplayName(source), DisplayName(written), reason);
      break;
    // Cancelled adds no message; the report's flag alone carries it.
    case CopyResult::Cancelled: report->cancelled = true; break;
    case CopyResult::SameFile:
      report->errors << QStringLiteral("Can't copy %1 onto itself!").arg(DisplayName(source));
      break;
    case CopyResult::Exists:
    // Exists and Failed share one message carrying the reason CopyFileChunked gave.
    case CopyResult::Failed:
      report->errors << QStringLiteral("Failed to copy %1: %2").arg(DisplayName(source), reason);
      break;
  }
  return result;
}

TransferReport HandheldTransfer::CopyToDevice(const QStringList& sources, const QString& device_folder,
                                              bool make_thumbnails) {
  TransferReport report;
  for (const QString& source : sources) {
    if (cancel.load()) {
      report.cancelled = true;
      break;
    }
    const QString first = NextDeviceFileName(device_folder);
    // With no free name left, every later video would fail the same way, so the loop stops here.
    if (first.isEmpty()) {
      report.errors << QStringLiteral("No free video name left on the PSP!");
      break;
    }
    if (on_label) on_label(QStringLiteral("Copy ") + DisplayName(source));
    // Another copy to the stick (another window, another program) may take
    // the name meanwhile: the video then takes the next free one.
    QString target = first;
    // No replace plus a name callback: a name taken meanwhile moves the copy to the next free name
    // instead of overwriting, and target receives the name used so the thumbnail follows it.
    const CopyResult result = CopyOne(
        source, first, false, &report, [&] { return NextDeviceFileName(device_folder); }, &target);
    if (result == CopyResult::Cancelled) break;
    // Failures already carry their message; this video is skipped and the rest go on.
    if (result != CopyResult::Ok && result != CopyResult::OkWithWarning) continue;
    report.written << target;

    // The name on the stick is new, so a stale ".thm" of that name belongs
    // to no video and is replaced.
    const QString own_thumb = FindThumbnailFile(source);
    const QString target_thumb = ThumbnailPath(target);
    if (!own_thumb.isEmpty()) {
      if (CopyOne(own_thumb, target_thumb, true, &report) == CopyResult::Cancelled) break;
    } else if (make_thumbnails) {
      // The video is whole and plays without its thumbnail, so it stays; the
      // user is told why the thumbnail is missing. A video without a picture
      // to take simply gets none.
      QString reason;
      // The thumbnail is decoded from the copy on the stick, not from the source.
      if (!WriteThumbnail(target, target_thumb, kThmWidth, nullptr, kThmHeight, &reason, copy_options) &&
          !reason.isEmpty()) {
        report.errors << QStringLiteral("%1 was copied to the PSP as %2, but its thumbnail could not be written: %3")
                             .arg(DisplayName(source), DisplayName(target), reason);
      }
    }
  }
  return report;
}

std::vector<TransferTask> HandheldTransfer::PlanCopyFromDevice(const QStringList& sources, const QString& folder,
                                                               const AskReplaceFn& ask_replace, QStringList* refusals) {
  std::vector<TransferTask> tasks;
  for (const QString& source : sources) {
    TransferTask task;
    task.source = source;
    // The local name is the stick file's own name, so a stick video "M4V00001.MP4" lands as
    // folder/M4V00001.MP4.
    task.target = QDir(folder).filePath(QFileInfo(source).fileName());
    if (QFileInfo::exists(task.target)) {
      if (SameFile(source, task.target)) {
        if (refusals) *refusals << QStringLiteral("Can't copy %1 onto itself!").arg(DisplayName(source));
        continue;
      }
      // A null ask_replace skips every existing target without asking or reporting.
      if (!ask_replace || !ask_replace(task.target)) continue;
      task.replace = true;
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

TransferReport HandheldTransfer::CopyFromDevice(const std::vector<TransferTask>& tasks) {
  TransferReport report;
  for (const TransferTask& task : tasks) {
    if (cancel.load()) {
      report.cancelled = true;
      break;
    }
    if (on_label) on_label(QStringLiteral("Copy ") + DisplayName(task.source));
    const CopyResult result = CopyOne(task.source, task.target, task.replace, &report);
    if (result == CopyResult::Cancelled) break;
    if (result != CopyResult::Ok && result != CopyResult::OkWithWarning) continue;
    report.written << task.target;

    const QString own_thumb = FindThumbnailFile(task.source);
    if (own_thumb.isEmpty()) continue;
    const QString target_thumb = ThumbnailPath(task.target);
    // A local thumbnail is replaced only together with its video.
    if (!task.replace && QFileInfo::exists(target_thumb)) continue;
    // A thumbnail that is already the target itself is left alone rather than reported as copied
    // onto itself.
    if (SameFile(own_thumb, target_thumb)) continue;
    // When not replacing, the check above has made sure no thumbnail exists there, so task.replace
    // fits both cases.
    if (CopyOne(own_thumb, target_thumb, task.replace, &report) == CopyResult::Cancelled) break;
  }
  return report;
}

}  // namespace sylvo_handheld
