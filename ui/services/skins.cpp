/*
 * Keeps the table of skins, each a name and a style-sheet resource, ended by a null entry, and
 * turns a choice into an applied sheet and a stored name. At startup LoadSkin picks the stored
 * skin or a tick-based default, applies it and stores its table name. SelectSkin applies the
 * user's pick and tells the user when it could not be saved. ApplySkin installs SkinStyle and sets
 * the icon colours before the sheet.
 */
#include "ui/services/skins.h"

#include <QApplication>
#include <QFile>
#include <chrono>

#include "host/hooks.h"
#include "ui/services/resources.h"
#include "ui/services/settings.h"
#include "ui/services/skin_style.h"
#include "ui/services/window_host.h"

// "Morden" is the name users have stored since the first release; keep it.
const SkinEntry SkinTable[kSkinCount + 1] = {
    {"Morden", ":/skins/modern.qss"},
    {"Green Morph", ":/skins/greenmorph.qss"},
    {"WinAqua", ":/skins/winaqua.qss"},
    {"Blue Morph", ":/skins/bluemorph.qss"},
    {"X Factor", ":/skins/xfactor.qss"},
    {"Progressive Blue", ":/skins/progressive_blue.qss"},
    {"Sky", ":/skins/sky.qss"},
    {"Ampix", ":/skins/ampix3.qss"},
    {"Ampix #2", ":/skins/ampix.qss"},
    {"Chrome", ":/skins/chrome.qss"},
    {"Sport", ":/skins/sport.qss"},
    {"Cloud", ":/skins/clouds.qss"},
    {"Exclusive", ":/skins/exclusive.qss"},
    {nullptr, nullptr},
};

int FindSkin(const QString& name) {
  // Stops at the null-name entry and returns the first case-insensitive match, so a stored
  // "morden" finds index 0.
  for (int i = 0; SkinTable[i].name; ++i) {
    if (name.compare(QLatin1String(SkinTable[i].name), Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

std::uint64_t SystemTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// A tick with remainder 1 by 3 picks index 1 and any other picks 0. For example, tick 7 gives 1
// and tick 9 gives 0.
int DefaultSkinForTick(std::uint64_t tick) { return tick % 3 == 1 ? 1 : 0; }

int ChooseStartupSkin(const QString& stored_name, std::uint64_t tick) {
  // A null name (nothing stored) or a name not in the table both fall back to the tick default.
  const int found = stored_name.isNull() ? -1 : FindSkin(stored_name);
  return found >= 0 ? found : DefaultSkinForTick(tick);
}

QString SkinStyleSheet(int index) {
  // An index out of range or an unreadable resource gives a null QString.
  if (index < 0 || index >= kSkinCount) return QString();
  ServicesInitResources();
  QFile file(QLatin1String(SkinTable[index].style_sheet));
  if (!file.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(file.readAll());
}

bool ApplySkin(int index) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app || index < 0 || index >= kSkinCount) return false;
  InstallSkinStyle();
  const QString sheet = SkinStyleSheet(index);
  // Icons read the colours when painted, so set them before the repaint.
  SetCurrentSkinColours(SkinColoursOf(sheet));
  app->setStyleSheet(sheet);
  return true;
}

int LoadSkin(const SkinClock& clock) {
  // The clock argument lets a caller fix the tick; without one the steady clock is used.
  const int index = ChooseStartupSkin(ReadSkinName(), clock ? clock() : SystemTickCount());
  ApplySkin(index);
  // The chosen name is written on every start, also when read back, storing the table's own
  // spelling; a failed save is ignored here.
  SaveSkinName(QLatin1String(SkinTable[index].name));
  return index;
}

bool SelectSkin(int index) {
  // An invalid index or a missing QApplication returns false before anything is saved.
  if (!ApplySkin(index)) return false;
  // The skin holds for this run either way; the user learns that the next
  // start will not have it.
  if (QString reason; !SaveSkinName(QLatin1String(SkinTable[index].name), &reason))
    ShowMessageBox(QApplication::activeWindow(), UnsavedSettingText(QStringLiteral("skin"), reason), "ERROR",
                   MB_OK | MB_ICONERROR);
  return true;
}
