// Dialog tests run inside the services' test application (offscreen, HOME in
// a temporary folder, QStandardPaths in test mode).
#pragma once
#include <QDialog>
#include <QTimer>
#include <functional>

#include "tests/ui/services/qt_test_env.h"

// Runs dialog.exec() as a caller does; `user` acts on the shown dialog from
// inside its modal loop and must end it. Returns exec()'s result.
inline int ExecWith(QDialog& dialog, const std::function<void()>& user) {
  QTimer::singleShot(0, &dialog, user);
  return dialog.exec();
}
