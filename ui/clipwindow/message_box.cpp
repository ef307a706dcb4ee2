/*
 * Routes every plain message box through one replaceable provider held in a function-local static.
 * When no provider is installed, a QMessageBox is built from the MB_* type bits, and the button
 * pressed is mapped back to an ID* code.
 */
#include "ui/clipwindow/message_box.h"

#include <QMessageBox>

#include "ui/host/hooks.h"

namespace {

MessageBoxProvider& Provider() {
  static MessageBoxProvider provider;
  return provider;
}

int StandardBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
  QMessageBox box(owner);
  box.setWindowTitle(caption);
  box.setText(text);
  // The low four bits pick the button set. Any set other than OK/Cancel or Yes/No gets a single OK
  // button.
  const unsigned buttons = type & 0x0F;
  if (buttons == MB_OKCANCEL)
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  else if (buttons == MB_YESNO)
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  else
    box.setStandardButtons(QMessageBox::Ok);
  if (type & MB_ICONERROR) box.setIcon(QMessageBox::Critical);
  else if (type & MB_ICONQUESTION) box.setIcon(QMessageBox::Question);
  else if (type & MB_ICONINFORMATION) box.setIcon(QMessageBox::Information);
  switch (box.exec()) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    // A default result with no clicked button counts as IDCANCEL on an OK/Cancel box. Every other
    // default result, OK included, is IDOK.
    default: return buttons == MB_OKCANCEL && box.clickedButton() == nullptr ? IDCANCEL : IDOK;
  }
}

}  // namespace

void SetMessageBoxProvider(MessageBoxProvider provider) { Provider() = std::move(provider); }

int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
  if (Provider()) return Provider()(owner, text, caption, type);
  return StandardBox(owner, text, caption, type);
}
