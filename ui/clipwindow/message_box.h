// How the clip window and the batch show their plain message boxes: one
// replaceable provider, so tests can answer the boxes (and see on which
// thread they were asked) without a user.
#pragma once
#include <QString>
#include <functional>

class QWidget;

// Shows a box with the caption, text and type (MB_* values of the host
// hooks); returns the button pressed (IDOK, IDCANCEL, ...). Always called
// on the UI thread.
using MessageBoxProvider = std::function<int(QWidget* owner, const QString& text, const QString& caption,
                                             unsigned type)>;

// Installs a provider; an empty one restores the QMessageBox provider.
void SetMessageBoxProvider(MessageBoxProvider provider);
int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type);
