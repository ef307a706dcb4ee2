// The engine's host hooks on Qt: message boxes (replaceable, so tests answer
// them without a blocking window), and the scan gauge and status panel that
// the main window points the engine at while a source is read.
#pragma once
#include <QString>
#include <functional>

class QLabel;
class QProgressBar;
class QWidget;

// Shows a box with the engine's MB_* type bits; returns IDOK, IDCANCEL,
// IDYES or IDNO.
using MessageBoxProvider =
    std::function<int(QWidget* owner, const QString& text, const QString& caption, unsigned type)>;
// Replaces how boxes are shown (an empty provider restores QMessageBox).
void SetMessageBoxProvider(MessageBoxProvider provider);
// Shows a box through the current provider (UI thread), over its owner's
// window; without an owner, over the modal window in front or else the
// active window (never alone in the middle of the screen). The box is wide
// enough for its whole caption in the title bar.
int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type);
// The window a box opens over (see ShowMessageBox); null when there is none.
QWidget* BoxOwner(QWidget* owner);
// The text with a place to break a line after every folder separator and
// within every run of more than `longest` characters without one, so that a
// box wraps a long path or name instead of cutting it off (the places are
// zero-width spaces and never show; text copied from a box leaves them out).
QString BreakableText(const QString& text, int longest = 32);

// Installs the Qt host for the engine (boxes, active window, pumping).
void InstallWindowHost();
// ScanGauge / ScanStatusPanel: the controls the scan hooks drive; null
// detaches them.
void SetScanControls(QProgressBar* gauge, QLabel* panel);
