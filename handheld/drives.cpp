/*
 * Builds the list of memory-stick drives the window offers and chooses which entry to show.
 * ListDriveChoices merges three sources in a fixed order: detected handhelds, other removable
 * drives, then folders the user picked. It cleans each path and skips roots already listed, so the
 * earliest source wins a duplicate. DriveRootOfFolder turns a picked folder into such a root
 * before the caller adds it to the picked list. PickDriveChoice then finds entries of the finished
 * list by their root string.
 */
#include "handheld/drives.h"

#include <QDir>
#include <QFileInfo>

namespace sylvo_handheld {

namespace {

// Linear scan by exact string; roots are compared after cleanPath, so "/media/x/" and "/media/x"
// match, but letter case is not folded.
bool Listed(const std::vector<DriveChoice>& choices, const QString& root) {
  for (const DriveChoice& choice : choices) {
    if (choice.root == root) return true;
  }
  return false;
}

// The folder's own name, or the whole path for the file system's root.
QString ShortName(const QString& root) {
  // For example, "/media/user/CARD" gives "CARD"; "/" has an empty file name, so the path itself
  // is shown.
  const QString name = QFileInfo(root).fileName();
  return name.isEmpty() ? QDir::toNativeSeparators(root) : name;
}

}  // namespace

std::vector<DriveChoice> ListDriveChoices(const HandheldDetector& detector, const QStringList& picked_folders) {
  std::vector<DriveChoice> choices;
  for (const HandheldDevice& device : detector.FindHandhelds()) {
    // Cleaning first makes the duplicate check here and later look-ups by root agree on one
    // spelling.
    const QString root = QDir::cleanPath(device.mount_point);
    if (Listed(choices, root)) continue;
    const QString text = QStringLiteral("PSP (%1)").arg(QDir::toNativeSeparators(root));
    choices.push_back({root, text, text, true});
  }
  for (const RemovableDrive& drive : detector.FindRemovableDrives()) {
    const QString root = QDir::cleanPath(drive.mount_point);
    if (Listed(choices, root)) continue;
    const QString path = QDir::toNativeSeparators(root);
    // With no label, text and tip both fall back to the native path, e.g. root "/media/u/SD" gives
    // text "SD (/media/u/SD)" and tip "/media/u/SD".
    const QString detail = drive.label.isEmpty() ? path : drive.label;
    choices.push_back({root, QStringLiteral("%1 (%2)").arg(ShortName(root), detail),
                       drive.label.isEmpty() ? path : QStringLiteral("%1 (%2)").arg(path, drive.label), false});
  }
  for (const QString& folder : picked_folders) {
    const QString root = QDir::cleanPath(folder);
    // Picked folders that no longer exist as folders are left out of this fill but stay in the
    // caller's list.
    if (root.isEmpty() || !QFileInfo(root).isDir() || Listed(choices, root)) continue;
    const QString path = QDir::toNativeSeparators(root);
    choices.push_back({root, QStringLiteral("%1 (%2)").arg(ShortName(root), path), path, false});
  }
  return choices;
}

QString DriveRootOfFolder(const QString& folder) {
  if (folder.isEmpty()) return {};
  const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
  const QFileInfo info(clean);
  const QString name = info.fileName();
  if (name.compare(QLatin1String("MP_ROOT"), Qt::CaseInsensitive) == 0) return info.path();
  const bool video_folder = name.compare(QLatin1String("100MNV01"), Qt::CaseInsensitive) == 0 ||
                            name.compare(QLatin1String("101MNV01"), Qt::CaseInsensitive) == 0;
  if (video_folder) {
    const QFileInfo parent(info.path());
    if (parent.fileName().compare(QLatin1String("MP_ROOT"), Qt::CaseInsensitive) == 0) return parent.path();
  }
  return clean;
}

int PickDriveChoice(const std::vector<DriveChoice>& choices, const QString& wanted, const QString& current,
                    const QStringList& known_handhelds) {
  const auto index_of = [&choices](const QString& root) {
    for (size_t i = 0; i < choices.size(); ++i) {
      if (choices[i].root == root) return static_cast<int>(i);
    }
    return -1;
  };
  // A listed `wanted` root wins over everything else, including a handheld that has just appeared.
  if (!wanted.isEmpty() && index_of(wanted) >= 0) return index_of(wanted);
  for (size_t i = 0; i < choices.size(); ++i) {
    // A handheld root absent from the caller's earlier list has just appeared, so it is shown in
    // preference to the current drive.
    if (choices[i].handheld && !known_handhelds.contains(choices[i].root)) return static_cast<int>(i);
  }
  if (!current.isEmpty() && index_of(current) >= 0) return index_of(current);
  // With nothing listed and no match, -1 leaves the box without a current entry.
  return choices.empty() ? -1 : 0;
}

}  // namespace sylvo_handheld
