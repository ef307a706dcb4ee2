#include "ui/services/resources.h"

#include <QtCore/QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE declares a function, so it must be used outside any namespace.
static void RegisterServiceResources() { Q_INIT_RESOURCE(sylvo_ui); }

void ServicesInitResources() {
  static std::once_flag once;
  std::call_once(once, RegisterServiceResources);
}
