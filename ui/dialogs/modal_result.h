// Modal results of the small dialogs, as their callers test them on the
// return of exec().
#pragma once

inline constexpr int kModalOk = 1;      // "OK", "&Ok" and "Close" of the skin chooser
inline constexpr int kModalCancel = 2;  // "Cancel", "&Cancel" and the window's close box
