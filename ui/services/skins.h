// The 13 built-in skins: named Qt style sheets laid over SkinStyle (Fusion
// with check boxes and icons in the skin's colours, skin_style.h).
// The skin chooser lists SkinTable; the main window applies the start-up skin
// with LoadSkin. UI thread only.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>

// One built-in skin: its display name (also the value stored as "SkinName")
// and its style sheet resource.
struct SkinEntry {
  const char* name;         // display name; null ends the table
  const char* style_sheet;  // Qt resource path of the style sheet
};

inline constexpr int kSkinCount = 13;
// The skins in menu order, ended by an entry with a null name.
extern const SkinEntry SkinTable[kSkinCount + 1];

// Index of the skin whose name equals name ignoring case; -1 when none does.
int FindSkin(const QString& name);

// Milliseconds of a monotonic clock; the start-up pick's default clock.
std::uint64_t SystemTickCount();
using SkinClock = std::function<std::uint64_t()>;

// The skin used when no stored name matches: the tick count modulo 3 picks
// "Morden" for 0 and 2, "Green Morph" for 1.
int DefaultSkinForTick(std::uint64_t tick);
// The start-up skin: the stored name's skin, or the tick's default.
int ChooseStartupSkin(const QString& stored_name, std::uint64_t tick);

// The style sheet text of skin index (empty for an index out of range).
QString SkinStyleSheet(int index);
// Lays skin index over SkinStyle of the running QApplication. False
// when the index is out of range or no QApplication exists.
bool ApplySkin(int index);

// Start-up: picks the skin (stored "SkinName", else the clock's default),
// applies it and stores its name. Returns the index applied.
int LoadSkin(const SkinClock& clock = SystemTickCount);
// A pick in the skin chooser: applies skin index at once and stores its name;
// a name that cannot be stored is reported (once, with the reason) and the
// skin stays applied.
bool SelectSkin(int index);
