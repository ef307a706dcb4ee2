// Clip window figures: the time from opening the window to its first
// picture, the preview scaler's cost per picture, and how much the live
// preview slows a conversion (preview frames every 25 frames against none).
// Prints one line per figure.
#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "encoder/options.h"
#include "encoder/profiles.h"
#include "support/clip_items.h"
#include "support/testsupport.h"
#include "ui/clipwindow/clipwindow.h"
#include "ui/clipwindow/preview_scaler.h"
#include "ui/items/vob_info.h"
#include "ui/services/window_host.h"

using namespace sylvo_test;

namespace {

std::unique_ptr<_VOB_INFO> MakeItem(const std::string& output, int32_t preview_interval) {
  auto item = MakeVcdTitleItem(media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"), output);
  item->ConvertSettings.PreviewInterval = preview_interval;
  return item;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Opens a window, converts "Convert All" and returns the milliseconds of
// the conversion (Convert pressed to worker joined).
double ConvertMs(int32_t preview_interval, int32_t* frames) {
  const std::string out = scratch_dir("bench_clip_window") + "/out.mpg";
  auto item = MakeItem(out, preview_interval);
  TSylvoDVD2VCDForm w(nullptr, 0, item.get());
  QCoreApplication::sendPostedEvents(&w);
  QElapsedTimer t;
  t.start();
  w.ConvertBtnClick();
  while (w.WorkerRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  *frames = w.LastOutcome().FramesDone;
  return t.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  BuildBSplineTable();
  SetMessageBoxProvider([](QWidget*, const QString& text, const QString&, unsigned) {
    std::fprintf(stderr, "box: %s\n", text.toUtf8().constData());
    return 1;
  });

  // 1. Opening the window to its first picture (title read, session open,
  // first picture scaled and converted).
  std::vector<double> first;
  for (int i = 0; i < 5; ++i) {
    auto item = MakeItem(scratch_dir("bench_clip_window") + "/x.mpg", 25);
    QElapsedTimer t;
    t.start();
    TSylvoDVD2VCDForm w(nullptr, 0, item.get());
    QCoreApplication::sendPostedEvents(&w);
    const double ms = t.nsecsElapsed() / 1e6;
    if (w.PreviewImage().isNull()) std::fprintf(stderr, "no first picture\n");
    first.push_back(ms);
  }
  std::printf("clip_window_first_picture_ms %.1f (median of 5, NTSC 720x480 title)\n", Median(first));

  // 2. The scaler alone: 720x480 4:2:0 to the 448x368 preview, kernel 2.
  {
    _CONVERT_SETTINGS convert{};
    _SOURCE_SETTINGS source{};
    InitConvertSettingsRecord(&convert);
    InitSourceSettings(&source);
    convert.FrameWidth = 448;
    convert.FrameHeight = 368;
    source.SourceWidth = 720;
    source.SourceHeight = 480;
    source.ChromaFormat = 1;
    std::vector<uint8_t> y(720 * 480), cb(360 * 240), cr(360 * 240);
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < cb.size(); ++i) cb[i] = cr[i] = static_cast<uint8_t>(i * 3);
    std::vector<uint8_t> oy(448 * 368), ocb(224 * 184), ocr(224 * 184);
    _FRAME_INFO in{}, out{};
    in.Y = y.data();
    in.Cb = cb.data();
    in.Cr = cr.data();
    out.Y = oy.data();
    out.Cb = ocb.data();
    out.Cr = ocr.data();
    for (int32_t ratio : {0, 3}) {
      convert.ConvertRatio = ratio;
      PreviewScaler scaler(&convert, &source);
      scaler.ComputeScaleGeometry();
      QElapsedTimer t;
      t.start();
      const int n = 200;
      for (int i = 0; i < n; ++i) scaler.ScaleFrame(&out, in);
      std::printf("preview_scale_us_per_picture %.0f (ratio %d, kernel 2)\n", t.nsecsElapsed() / 1e3 / n, ratio);
    }
  }

  // 3. A conversion with and without preview frames.
  std::vector<double> with, without;
  int32_t frames = 0;
  // Alternated and repeated: the machine may be shared.
  for (int i = 0; i < 9; ++i) {
    with.push_back(ConvertMs(25, &frames));
    without.push_back(ConvertMs(0, &frames));
  }
  const double a = Median(with), b = Median(without);
  std::printf(
      "convert_ms_with_preview %.0f, without_preview %.0f (medians of 9; %d frames to Video CD; %.1f%% slower)\n", a, b,
      frames, (a - b) * 100.0 / b);
  return 0;
}
