// The program's entry: the application object, the main window and the
// event loop. With --screenshot FILE the program saves a picture of its main
// window as soon as it is on screen and ends (used by the start test); with
// --startup-time it prints the milliseconds to the first shown main window.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/guarded_run.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/services/skin_style.h"

namespace {

bool HasDisplay() {
  // An explicit platform (offscreen, wayland, xcb with its own display
  // argument) is left to Qt.
  return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
         qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

// Waits until the window is on screen, then runs done once. Looked at every
// millisecond, so the start-up figure is within one of the first frame.
void WhenShown(QWidget* window, std::function<void()> done) {
  auto* poll = new QTimer(window);
  poll->setTimerType(Qt::PreciseTimer);
  poll->setInterval(1);
  QObject::connect(poll, &QTimer::timeout, window, [window, poll, done] {
    QWindow* handle = window->windowHandle();
    if (!handle || !handle->isExposed()) return;
    poll->stop();
    poll->deleteLater();
    done();
  });
  poll->start();
}

bool SaveScreenshot(QWidget* window, const QString& file) {
  // Paint now, so the server holds the finished window before it is read back.
  window->repaint();
  QCoreApplication::processEvents();
  QPixmap picture;
  if (QScreen* screen = window->screen()) picture = screen->grabWindow(window->winId());
  if (picture.isNull()) picture = window->grab();
  return !picture.isNull() && picture.save(file, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer since_start;
  since_start.start();
  if (!HasDisplay()) {
    std::fprintf(stderr, "sylvo-disc-studio: no display (DISPLAY is not set); start it from a desktop session\n");
    return 1;
  }
  // A file size limit (ulimit -f) then makes a write fail with "File too
  // large", which the conversion reports, instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Sylvo Disc Studio");
  // Before any window: the icons they take from the style follow the skin.
  InstallSkinStyle();

  QString screenshot;
  bool report_startup = false;
  const QStringList args = QApplication::arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--screenshot" && i + 1 < args.size()) screenshot = args[++i];
    if (args[i] == "--startup-time") report_startup = true;
  }

  // An exception that reaches this level is shown, and the program then
  // ends with a failing status.
  return RunGuarded(
      [&] {
        int result = 0;
        TSylvoDVDMainForm form;
        form.show();
        if (report_startup || !screenshot.isEmpty()) {
          WhenShown(&form, [&] {
            if (report_startup) std::printf("startup_ms %lld\n", static_cast<long long>(since_start.elapsed()));
            if (!screenshot.isEmpty()) {
              if (SaveScreenshot(&form, screenshot)) std::printf("window %dx%d\n", form.width(), form.height());
              else result = 2;
            }
            std::fflush(stdout);
            QTimer::singleShot(0, &app, &QApplication::quit);
          });
        }
        const int loop = app.exec();
        return result != 0 ? result : loop;
      },
      [](const QString& text) { QMessageBox::critical(nullptr, "Sylvo Disc Studio", text); });
}
