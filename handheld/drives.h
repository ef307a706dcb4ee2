// The drives the handheld window offers for the memory stick: detected
// handhelds, the other mounted removable drives (a memory stick in a card
// reader), and folders the user picked, which count as drives. Without
// widgets, so the choices and which one is shown are tested on their own.
#pragma once
#include <QString>
#include <QStringList>
#include <vector>

#include "handheld/detect.h"

namespace sylvo_handheld {

// One entry of the drive box.
struct DriveChoice {
  QString root;  // the folder that holds (or gets) MP_ROOT
  QString text;  // what the box shows
  QString tip;   // the whole path, with the drive's make when known
  bool handheld = false;
};

// Handhelds first ("PSP (/media/user/PSP)"), then the other mounted
// removable drives ("CARD (Generic Card Reader)"), then the picked folders
// that still exist ("videos (/home/user/videos)"); each root once. The
// folder's own name comes first, so a long path in the narrow box still
// tells the drives apart.
std::vector<DriveChoice> ListDriveChoices(const HandheldDetector& detector, const QStringList& picked_folders);

// The drive a picked folder stands for: the folder itself, or the folder
// above MP_ROOT when the user picked MP_ROOT or one of its video folders
// (copies would otherwise go to MP_ROOT/100MNV01/MP_ROOT/100MNV01).
QString DriveRootOfFolder(const QString& folder);

// The index of the choice to show after the box is refilled: `wanted` when
// listed; else a handheld that is not in `known_handhelds` (one just plugged
// in); else `current` when still listed; else the first choice; -1 when
// there is none.
int PickDriveChoice(const std::vector<DriveChoice>& choices, const QString& wanted, const QString& current,
                    const QStringList& known_handhelds);

}  // namespace sylvo_handheld
