#include "ui/services/window_host.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QThread>

#include "host/hooks.h"

namespace {

bool OnUiThread() { return qApp && QThread::currentThread() == qApp->thread(); }

MessageBoxProvider g_provider;
QPointer<QProgressBar> ScanGauge;
QPointer<QLabel> ScanStatusPanel;

const QChar kBreakMark(0x200B);  // zero width space: a place to break a line, never shown

// While a box is open, text copied from it (the whole box with Ctrl+C, or a
// selection of its label) reaches the clipboard without the break marks the
// displayed text carries, so a copied path names the file.
class BreakMarkCleaner {
 public:
  BreakMarkCleaner() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return;
    changed_ = QObject::connect(clipboard, &QClipboard::dataChanged, [] { Clean(QClipboard::Clipboard); });
    selected_ = QObject::connect(clipboard, &QClipboard::selectionChanged, [] { Clean(QClipboard::Selection); });
  }
  ~BreakMarkCleaner() {
    QObject::disconnect(changed_);
    QObject::disconnect(selected_);
  }
  BreakMarkCleaner(const BreakMarkCleaner&) = delete;
  BreakMarkCleaner& operator=(const BreakMarkCleaner&) = delete;

 private:
  static void Clean(QClipboard::Mode mode) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    QString text = clipboard->text(mode);
    // Setting the cleaned text signals once more, and finds nothing to do.
    if (text.contains(kBreakMark)) clipboard->setText(text.remove(kBreakMark), mode);
  }
  QMetaObject::Connection changed_, selected_;
};

// The width a box needs so its title bar shows the whole caption: the
// desktop shows "<caption> — <program>", with the window's icon and buttons
// beside it.
int TitleWidth(const QMessageBox& box, const QString& caption) {
  QString title = caption;
  const QString program = QGuiApplication::applicationDisplayName();
  if (!program.isEmpty() && program != caption) title += QStringLiteral(" \u2014 ") + program;
  QFont font = box.font();
  font.setBold(true);  // title bars commonly draw their text bold
  constexpr int kTitleBarControls = 160;
  return QFontMetrics(font).horizontalAdvance(title) + kTitleBarControls;
}

int QtMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
  QMessageBox box(owner);
  box.setWindowTitle(caption);
  box.setText(BreakableText(text));
  BreakMarkCleaner cleaner;
  if (type & MB_ICONERROR) box.setIcon(QMessageBox::Critical);
  else if (type & MB_ICONQUESTION) box.setIcon(QMessageBox::Question);
  else if (type & MB_ICONINFORMATION) box.setIcon(QMessageBox::Information);
  switch (type & 0x0F) {
    case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
  }
  // A short text makes a narrow box whose title bar cuts the caption. The box
  // sizes itself to its layout, so the width is held by a spacer there.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(TitleWidth(box, caption), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  switch (box.exec()) {
    case QMessageBox::Cancel: return IDCANCEL;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDOK;
  }
}

int HostMessageBox(void* owner, const char* text, const char* caption, unsigned type) {
  return ShowMessageBox(static_cast<QWidget*>(owner), QString::fromUtf8(text ? text : ""),
                        QString::fromUtf8(caption ? caption : ""), type);
}

void* HostActiveWindow() { return OnUiThread() ? QApplication::activeWindow() : nullptr; }

void HostGauge(int minimum, int maximum, int value, const char* text, bool show_percent) {
  if (!OnUiThread() || !ScanGauge) return;
  ScanGauge->setRange(minimum, maximum);
  ScanGauge->setValue(value);
  ScanGauge->setFormat(QString::fromUtf8(text ? text : "") + (show_percent ? "%p%" : ""));
  ScanGauge->setTextVisible(show_percent || (text && *text));
}

void HostPanel(const char* text) {
  if (OnUiThread() && ScanStatusPanel) ScanStatusPanel->setText(QString::fromUtf8(text ? text : ""));
}

void HostPump() {
  if (OnUiThread()) QCoreApplication::processEvents();
}

void Reinstall() {
  EngineHost host;
  host.message_box = HostMessageBox;
  host.active_window = HostActiveWindow;
  host.gauge_set = HostGauge;
  host.status_panel_set = HostPanel;
  host.pump_messages = HostPump;
  host.has_gauge = !ScanGauge.isNull();
  host.has_status_panel = !ScanStatusPanel.isNull();
  EngineSetHost(&host);
}

}  // namespace

void SetMessageBoxProvider(MessageBoxProvider provider) { g_provider = std::move(provider); }

QWidget* BoxOwner(QWidget* owner) {
  if (owner != nullptr) return owner->window();
  if (!OnUiThread()) return nullptr;
  // The modal window in front is the one at work (a clip window loading its
  // title may not be the active window yet).
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

QString BreakableText(const QString& text, int longest) {
  const QChar kBreak = kBreakMark;
  QString out;
  out.reserve(text.size() + text.size() / 8);
  int run = 0;  // characters since the last place a line may break
  for (const QChar c : text) {
    if (run >= longest && !c.isSpace()) {
      out += kBreak;
      run = 0;
    }
    out += c;
    if (c.isSpace() || c == kBreak) {
      run = 0;
    } else if (c == '/' || c == '\\') {
      out += kBreak;
      run = 0;
    } else {
      ++run;
    }
  }
  return out;
}

int ShowMessageBox(QWidget* owner, const QString& text, const QString& caption, unsigned type) {
  owner = BoxOwner(owner);
  return g_provider ? g_provider(owner, text, caption, type) : QtMessageBox(owner, text, caption, type);
}

void InstallWindowHost() { Reinstall(); }

void SetScanControls(QProgressBar* gauge, QLabel* panel) {
  ScanGauge = gauge;
  ScanStatusPanel = panel;
  Reinstall();
}
