#include "ui/dialogs/placement.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QWidget>

void CentreOnScreen(QWidget* window) {
  QWidget* owner = window->parentWidget();
  QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  // A fixed-size form takes its size from its layout only once the layout
  // runs; a sizeable one keeps the size its form gives it.
  window->ensurePolished();
  if (window->layout()) window->layout()->activate();
  QRect frame = window->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}
