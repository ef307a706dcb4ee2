// The windows on a real X server (Xvfb), as a user goes through them: the
// NTSC test title opened as File > Open makes its item, the options wizard
// gone through with the keyboard and finished, then the clip window converts
// the title to Video CD; a screenshot taken from the server in the middle of
// the conversion shows the preview picture and the progress. Passing
// through the wizard changes nothing (a single-pass conversion, no pass log),
// and the codec library's messages go to the codec log, not to the terminal.
// The test runs itself again on an X server of its own; the second run does
// the work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "encoder/options.h"
#include "encoder/profiles.h"
#include "host/hooks.h"
#include "support/clip_session_harness.h"
#include "tests/ui/optionswizard/wizard_test_support.h"
#include "ui/clipwindow/clipwindow.h"
#include "ui/items/item_maker.h"
#include "ui/items/vob_info.h"
#include "ui/optionswizard/output_option_form.h"
#include "ui/services/window_host.h"

using namespace sylvo_test;

namespace {

// Colours of a region of the picture, every second pixel.
QHash<QRgb, int> Colours(const QImage& image, const QRect& area) {
  QHash<QRgb, int> counts;
  for (int y = area.top(); y <= area.bottom(); y += 2)
    for (int x = area.left(); x <= area.right(); x += 2) ++counts[image.pixel(x, y)];
  return counts;
}

class ShotTap : public QObject {
 public:
  ShotTap(TSylvoDVD2VCDForm* w, QString file) : window_(w), file_(std::move(file)) {
    w->Session().installEventFilter(this);
  }
  bool saved = false;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (static_cast<uint32_t>(e->type()) == WM_CLIP_PROGRESS && !saved &&
        static_cast<ClipMessageEvent*>(e)->wparam == 60) {
      // Paint now, so the server holds the current window when it is read.
      window_->repaint();
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      QPixmap picture = window_->screen()->grabWindow(window_->winId());
      saved = !picture.isNull() && picture.save(file_, "PNG");
    }
    return false;
  }

 private:
  TSylvoDVD2VCDForm* window_;
  QString file_;
};

// Gives the first control of the area that takes the keyboard focus the
// focus, then presses Tab once for every such control and a few more.
void TabThrough(QWidget* area) {
  const std::vector<QWidget*> controls = Focusable(area);
  ASSERT_FALSE(controls.empty());
  controls.front()->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  for (size_t i = 0; i < controls.size() + 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QApplication::processEvents();
  }
}

// The wizard over the item, shown and gone through with the keyboard on its
// first page and on every sheet of the second, then finished.
void GoThroughTheWizard(_VOB_INFO* item) {
  TSylvoDiscOutputOptionForm wizard(nullptr, item->EncOptions, item->SourceSettings, item->ConvertSettings,
                                    &item->Titles);
  wizard.SetMessageBox(
      [](QWidget*, const QString& text, const QString&) { ADD_FAILURE() << "wizard: " << text.toStdString(); });
  wizard.show();
  wizard.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&wizard));
  TabThrough(wizard.OptionPageControl->widget(0));
  QTest::mouseClick(wizard.ControlAs<QPushButton>("NextBtn"), Qt::LeftButton);
  for (int sheet = 0; sheet < wizard.OutputPageControl->count(); ++sheet) {
    wizard.OutputPageControl->setCurrentIndex(sheet);
    QApplication::processEvents();
    TabThrough(wizard.OutputPageControl->widget(sheet));
  }
  QTest::mouseClick(wizard.ControlAs<QPushButton>("FinishBtn"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

void RunOnTheServer(const std::string& folder) {
  int argc = 1;
  char name[] = "clip_window_xvfb";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  SetMessageBoxProvider([](QWidget*, const QString& text, const QString&, unsigned) {
    ADD_FAILURE() << "box: " << text.toStdString();
    return IDOK;
  });
  const std::string out = folder + "/xvfb.mpg";
  _SOURCE_SETTINGS source_template;
  InitSourceSettings(&source_template);
  _CONVERT_SETTINGS convert_template;
  InitConvertSettings(&convert_template);
  std::unique_ptr<_VOB_INFO> item = MakeSourceItem(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"), true, &source_template,
                                                   convert_template, FindOutputProfile("VideoCD Format"));
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(opt_set_output_file(&item->EncOptions, out.c_str()), 0);
  const std::string options_before = item->EncOptions.output_file;
  GoThroughTheWizard(item.get());
  EXPECT_EQ(item->EncOptions.pass, 0);
  EXPECT_EQ(item->EncOptions.output_file, options_before);
  {
    TSylvoDVD2VCDForm w(nullptr, 0, item.get());
    ShotTap tap(&w, QString::fromStdString(folder + "/clip_window.png"));
    w.show();
    while (!w.windowHandle() || !w.windowHandle()->isExposed())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents(&w);
    ASSERT_TRUE(w.Session().TitleLoaded);
    w.ConvertBtnClick();  // "Convert All": the whole title, letter boxed
    while (w.WorkerRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(tap.saved);
    EXPECT_EQ(w.LastOutcome().Result, CONVERT_DONE) << w.LastOutcome().Text;
    // Where the parent finds the preview and the gauge in the screenshot.
    const QPoint preview = w.VideoShow->mapTo(&w, QPoint(0, 0));
    const QPoint gauge = w.MainGauge->mapTo(&w, QPoint(0, 0));
    std::FILE* f = std::fopen((folder + "/layout.txt").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%d %d %d %d %d %d %d %d\n", preview.x(), preview.y(), w.VideoShow->width(), w.VideoShow->height(),
                 gauge.x(), gauge.y(), w.MainGauge->width(), w.MainGauge->height());
    std::fclose(f);
  }
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_EQ(Probe(out, "", "format=format_name"), "mpeg");
  // A single pass writes no pass statistics beside the output.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_NE(entry.path().extension(), ".log") << entry.path();
}

TEST(ClipWindowOnX, ConversionScreenshotShowsThePreviewAndTheProgress) {
  const char* child = std::getenv("SYLVO_XVFB_FOLDER");
  if (child != nullptr) {
    RunOnTheServer(child);
    return;
  }
  ASSERT_EQ(run_command("command -v Xvfb >/dev/null && command -v xauth >/dev/null"), 0)
      << "xvfb and xauth are installed by tools/bootstrap.sh";
  const std::string folder = scratch_dir("clip_window_xvfb");
  ASSERT_EQ(run_command("chmod 700 " + shell_quote(folder)), 0);
  const std::string suppressions = std::string(SYLVO_SOURCE_DIR) + "/tests/app/lsan_system.supp";
  const std::string self = capture_command("readlink /proc/" + std::to_string(getpid()) + "/exe");
  const std::string command = "env -u QT_QPA_PLATFORM SYLVO_XVFB_FOLDER=" + shell_quote(folder) +
                              " HOME=" + shell_quote(folder) + " XDG_RUNTIME_DIR=" + shell_quote(folder) +
                              " LSAN_OPTIONS=suppressions=" + shell_quote(suppressions) + " " + on_own_x_server() +
                              shell_quote(self.substr(0, self.find('\n'))) + " --gtest_filter=ClipWindowOnX.* > " +
                              shell_quote(folder + "/run.txt") + " 2>&1";
  const int status = run_command(command);
  ASSERT_EQ(status, 0) << capture_command("tail -40 " + shell_quote(folder + "/run.txt"));

  // The codec library printed nothing on the terminal ("[mpeg1video @ 0x...] ...").
  std::ifstream run(folder + "/run.txt");
  const std::regex codec_line(R"(\[[A-Za-z0-9_:-]+ @ 0x[0-9a-fA-F]+\])");
  for (std::string line; std::getline(run, line);) EXPECT_FALSE(std::regex_search(line, codec_line)) << line;

  const QImage shot(QString::fromStdString(folder + "/clip_window.png"));
  ASSERT_FALSE(shot.isNull());
  int px, py, pw, ph, gx, gy, gw, gh;
  std::FILE* f = std::fopen((folder + "/layout.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fscanf(f, "%d %d %d %d %d %d %d %d", &px, &py, &pw, &ph, &gx, &gy, &gw, &gh), 8);
  std::fclose(f);
  // The preview holds a picture: many colours, none covering most of it
  // (letter-box bars are about a third).
  const QHash<QRgb, int> preview = Colours(shot, QRect(px, py, pw, ph));
  EXPECT_GE(preview.size(), 50);
  int most = 0, total = 0;
  for (int n : preview) most = std::max(most, n), total += n;
  EXPECT_LT(most, total / 2);
  // The gauge is part-filled: its left end and its right end differ.
  const QRgb left = shot.pixel(gx + 4, gy + gh / 2), right = shot.pixel(gx + gw - 4, gy + gh / 2);
  EXPECT_NE(left, right);
}

}  // namespace
