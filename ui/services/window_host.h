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
// Shows a box through the current provider (UI thread).
int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type);

// Installs the Qt host for the engine (boxes, active window, pumping).
void InstallWindowHost();
// ScanGauge / ScanStatusPanel: the controls the scan hooks drive; null
// detaches them.
void SetScanControls(QProgressBar* gauge, QLabel* panel);
