// The clip window on the NTSC test title: the first picture and the clips
// after loading, saved clips, a two-clip conversion through the worker with
// its messages in order, Stop, a worker message box answered on the UI
// thread, closing and freeing the window while the worker runs, a batch
// with a failing item, a batch over an item whose last sector is damaged (no
// box but the summary); every kind of ending as the window's status shows it
// and the files it leaves, and a batch left to run alone (existing outputs
// asked about once before it starts, a summary naming every item's outcome).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "encoder/options.h"
#include "encoder/profiles.h"
#include "engine/source/ifo.h"
#include "host/hooks.h"
#include "support/clip_items.h"
#include "support/clip_session_harness.h"
#include "support/damage_material.h"
#include "ui/clipwindow/batch.h"
#include "ui/clipwindow/clipwindow.h"
#include "ui/items/vob_info.h"
#include "ui/services/qt_test_env.h"
#include "ui/services/skins.h"
#include "ui/services/window_host.h"

using namespace sylvo_test;
namespace fs = std::filesystem;

namespace {

std::string NtscIfo() { return media_path("ntsc/VIDEO_TS/VTS_01_0.IFO"); }

std::unique_ptr<_VOB_INFO> MakeItem(const std::string& ifo, const std::string& output) {
  auto item = MakeVcdTitleItem(ifo, output);
  item->ConvertSettings.ConvertRatio = 3;
  return item;
}

struct Box {
  std::string text, caption;
  bool on_ui_thread;
};

// Answers every box with `answer` (or what `decide` says for its text),
// recording what was asked and where.
struct BoxRecorder {
  std::vector<Box> boxes;
  int answer = IDOK;
  std::function<int(const std::string& text)> decide;
  BoxRecorder() {
    SetMessageBoxProvider([this](QWidget*, const QString& text, const QString& caption, unsigned) {
      boxes.push_back({text.toStdString(), caption.toStdString(), QThread::currentThread() == qApp->thread()});
      return decide ? decide(text.toStdString()) : answer;
    });
  }
  ~BoxRecorder() { SetMessageBoxProvider({}); }
};

struct Message {
  uint32_t message;
  intptr_t wparam, lparam;
  std::string text;
};

// Records the worker's messages as the window's session receives them; can act on a
// progress count (on the UI thread, as a user would).
class MessageTap : public QObject {
 public:
  explicit MessageTap(TSylvoDVD2VCDForm* w) : window(w) { w->Session().installEventFilter(this); }
  std::vector<Message> messages;
  std::function<void(int32_t done)> on_progress;
  QImage mid_image;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    const uint32_t type = static_cast<uint32_t>(e->type());
    if (type >= WM_CLIP_FRAME && type <= WM_CLIP_MESSAGEBOX) {
      auto* m = static_cast<ClipMessageEvent*>(e);
      Message r{type, m->wparam, m->lparam, ""};
      if (type == WM_CLIP_FRAME || (type == WM_CLIP_STATE && m->lparam != 0))
        r.text = reinterpret_cast<const char*>(m->lparam);
      messages.push_back(r);
      if (type == WM_CLIP_PROGRESS && on_progress) on_progress(static_cast<int32_t>(m->wparam));
    }
    return false;
  }

 private:
  TSylvoDVD2VCDForm* window;
};

void Load(TSylvoDVD2VCDForm& w) { QCoreApplication::sendPostedEvents(&w); }

// Runs the event loop until the window's worker has ended and been joined.
void WaitForWorker(TSylvoDVD2VCDForm& w) {
  while (w.WorkerRunning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::sendPostedEvents();
}

void CheckOnly(TSylvoDVD2VCDForm& w, std::vector<int> rows) {
  for (int i = 0; i < w.ClipListBox->count(); ++i)
    w.ClipListBox->item(i)->setCheckState(std::find(rows.begin(), rows.end(), i) != rows.end() ? Qt::Checked
                                                                                               : Qt::Unchecked);
}

// Pearson correlation of two equal-length sample lists.
double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i], mb += b[i];
  ma /= a.size();
  mb /= b.size();
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

TEST(ClipWindow, LoadShowsTheFirstPictureAndBuildsTheClips) {
  auto item = MakeItem(NtscIfo(), scratch_dir("clipwin_load") + "/out.mpg");
  {
    TSylvoDVD2VCDForm w(nullptr, 0, item.get());
    Load(w);
    ASSERT_TRUE(w.Session().TitleLoaded);
    EXPECT_TRUE(w.ConvertBtn->isEnabled());
    EXPECT_EQ(w.Session().Convert.FrameWidth, 448);
    EXPECT_EQ(w.Session().Convert.FrameHeight, 368);
    // The preview is the title's first picture: its grey levels follow
    // ffmpeg's decode of the first picture at the preview size.
    const QImage image = w.PreviewImage();
    ASSERT_EQ(image.size(), QSize(448, 368));
    const std::string raw =
        capture_command("ffmpeg -nostdin -v error -i " + shell_quote(media_path("ntsc/VIDEO_TS/VTS_01_1.VOB")) +
                        " -frames:v 1 -vf scale=448:368 -f rawvideo -pix_fmt gray - | od -An -v -tu1");
    std::vector<double> reference, ours;
    std::istringstream in(raw);
    for (int v; in >> v;) reference.push_back(v);
    ASSERT_EQ(reference.size(), size_t(448 * 368));
    for (int y = 0; y < 368; ++y)
      for (int x = 0; x < 448; ++x) ours.push_back(qGray(image.pixel(x, y)));
    EXPECT_GT(Correlation(ours, reference), 0.95);

    const _TITLE_INFO& title = src_titles.Items[0];
    ASSERT_EQ(w.ClipListBox->count(), 1 + title.CellCount);
    EXPECT_EQ(w.ClipListBox->item(0)->text(), "Convert All");
    EXPECT_EQ(w.ClipListBox->item(0)->checkState(), Qt::Checked);
    for (int i = 0; i < title.CellCount; ++i) {
      EXPECT_EQ(w.ClipListBox->item(1 + i)->text().toStdString(), "Chapter #" + std::to_string(i) + " ");
      EXPECT_EQ(w.ClipListBox->item(1 + i)->checkState(), Qt::Unchecked);
    }
    EXPECT_EQ(w.TotalTimeLabel->text(), "/ 00:00:04");
    // A clip of the user's, then the window closes.
    w.StartTimeEdit->setText("00:00:01");
    w.EndTimeEdit->setText("00:00:03");
    w.CreateClipBtn->click();
    CheckOnly(w, {1 + title.CellCount});
  }
  ASSERT_TRUE(item->SavedClips);
  // Opening the window again finds the saved clips; two windows after one
  // another on one item share nothing.
  for (int round = 0; round < 2; ++round) {
    TSylvoDVD2VCDForm w(nullptr, 0, item.get());
    Load(w);
    const int n = w.ClipListBox->count();
    ASSERT_EQ(n, 2 + src_titles.Items[0].CellCount);
    EXPECT_EQ(w.ClipListBox->item(n - 1)->text(), "00:00:01 - 00:00:03");
    EXPECT_EQ(w.ClipListBox->item(n - 1)->checkState(), Qt::Checked);
    EXPECT_EQ(w.ClipListBox->item(0)->checkState(), Qt::Unchecked);
  }
}

// Where the slider's handle is drawn now.
QPoint HandleCentre(QSlider* slider) {
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = slider->orientation();
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider).center();
}

std::string TimeOfSliderValue(const TSylvoDVD2VCDForm& w, int value) {
  return FormatHMS(static_cast<int32_t>(value * w.Session().Source.Duration * 0.002));
}

TEST(ClipWindow, DraggingTheSliderSeeksWhileDraggingAndTheTimeFollows) {
  auto item = MakeItem(NtscIfo(), scratch_dir("clipwin_drag") + "/out.mpg");
  TSylvoDVD2VCDForm w(nullptr, 0, item.get());
  w.show();
  Load(w);
  ASSERT_TRUE(w.Session().TitleLoaded);
  QSlider* slider = w.TrackBar1;
  ASSERT_EQ(slider->value(), 0);

  // The user presses the handle and drags it to the right in steps; after
  // each step the window has seeked there, before the button is let go.
  const QPoint start = HandleCentre(slider);
  QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, start);
  ASSERT_TRUE(slider->isSliderDown());
  int32_t last_sector = -1;
  int last_value = 0, seeks = w.Session().SeeksMade();
  QImage last_image = w.PreviewImage();
  int pictures_changed = 0;
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE(step);
    QTest::mouseMove(slider, start + QPoint(step * (slider->width() - start.x()) / 5, 0));
    QCoreApplication::processEvents();
    ASSERT_TRUE(slider->isSliderDown());
    const int value = slider->value();
    EXPECT_GT(value, last_value);
    EXPECT_EQ(w.JumpToTimeEdit->text().toStdString(), TimeOfSliderValue(w, value));
    EXPECT_GT(w.Session().SeeksMade(), seeks);
    EXPECT_GT(w.Session().CurrentSector, last_sector);
    const double t = value * w.Session().Source.Duration * 0.002;
    EXPECT_EQ(w.Session().CurrentSector, w.Session().TimeToSector(t));
    if (w.PreviewImage() != last_image) ++pictures_changed;
    last_image = w.PreviewImage();
    last_value = value;
    last_sector = w.Session().CurrentSector;
    seeks = w.Session().SeeksMade();
  }
  // The test title's pictures differ from one another (a moving pattern).
  EXPECT_GE(pictures_changed, 3);
  QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, slider->mapFromGlobal(QCursor::pos()));
  QCoreApplication::processEvents();
  EXPECT_EQ(w.Session().SeeksMade(), seeks);  // letting go seeks no more

  // A fast drag: many positions before the event loop runs. The time edit
  // follows each at once; the engine seeks once, to the last.
  slider->setSliderDown(true);
  for (int v = 10; v <= 300; v += 10) {
    slider->setSliderPosition(v);
    EXPECT_EQ(w.JumpToTimeEdit->text().toStdString(), TimeOfSliderValue(w, v));
  }
  EXPECT_EQ(w.Session().SeeksMade(), seeks);
  QCoreApplication::processEvents();
  slider->setSliderDown(false);
  EXPECT_EQ(w.Session().SeeksMade(), seeks + 1);
  const int32_t sector = w.Session().CurrentSector;
  EXPECT_EQ(sector, w.Session().TimeToSector(300 * w.Session().Source.Duration * 0.002));

  // A jump made while a slider seek waits wins over it.
  slider->setValue(100);
  w.JumpToTimeEdit->setText("00:00:03");
  w.JumpToBtn->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(w.Session().CurrentSector, w.Session().TimeToSector(3));
  EXPECT_EQ(slider->value(), static_cast<int>(3 * 500 / w.Session().Source.Duration));
}

// The window's controls a user sees, each with its kind's check.
std::vector<QWidget*> VisibleControls(TSylvoDVD2VCDForm& w) {
  std::vector<QWidget*> controls;
  for (QWidget* c : w.findChildren<QWidget*>()) {
    const bool leaf = qobject_cast<QAbstractButton*>(c) || qobject_cast<QLabel*>(c) || qobject_cast<QLineEdit*>(c) ||
                      qobject_cast<QSlider*>(c) || qobject_cast<QProgressBar*>(c) || qobject_cast<QListWidget*>(c) ||
                      c == w.VideoShow || c == w.ClipMapPanel;
    if (leaf && c->isVisibleTo(&w)) controls.push_back(c);
  }
  return controls;
}

TEST(ClipWindow, TheWindowIs577WideAndItsControlsFitUnderEverySkin) {
  const std::string folder =
      std::string(SYLVO_BINARY_DIR) + "/screens/" + QGuiApplication::platformName().toStdString();
  ASSERT_EQ(run_command("mkdir -p " + shell_quote(folder)), 0);
  auto item = MakeItem(NtscIfo(), scratch_dir("clipwin_layout") + "/out.mpg");
  const QString sheet = qApp->styleSheet();
  for (int skin = -1; skin < kSkinCount; ++skin) {
    const std::string name = skin < 0 ? "none" : SkinTable[skin].name;
    SCOPED_TRACE(name);
    qApp->setStyleSheet(skin < 0 ? QString() : SkinStyleSheet(skin));
    TSylvoDVD2VCDForm w(nullptr, 0, item.get());
    w.show();
    Load(w);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.width(), 577);
    EXPECT_EQ(w.height(), 542);
    const std::vector<QWidget*> controls = VisibleControls(w);
    ASSERT_GE(controls.size(), 20u);
    std::vector<QRect> places;
    for (QWidget* c : controls) {
      const QRect place(c->mapTo(&w, QPoint(0, 0)), c->size());
      places.push_back(place);
      const std::string what = c->metaObject()->className() + std::string(" ") +
                               (qobject_cast<QAbstractButton*>(c) ? qobject_cast<QAbstractButton*>(c)->text()
                                : qobject_cast<QLabel*>(c)        ? qobject_cast<QLabel*>(c)->text()
                                                                  : QString())
                                   .toStdString();
      EXPECT_TRUE(w.rect().contains(place)) << what;
      // Captions are shown whole (the status texts may be cut).
      if (qobject_cast<QAbstractButton*>(c) ||
          (qobject_cast<QLabel*>(c) && c != w.TotalStatusPanel && c != w.CapacityText)) {
        EXPECT_GE(c->width(), c->sizeHint().width()) << what;
        EXPECT_GE(c->height(), c->sizeHint().height()) << what;
      }
      if (auto* edit = qobject_cast<QLineEdit*>(c)) {
        EXPECT_GE(edit->width(), edit->fontMetrics().horizontalAdvance("00:00:00") + 10) << what;
      }
    }
    for (size_t i = 0; i < places.size(); ++i)
      for (size_t j = i + 1; j < places.size(); ++j)
        EXPECT_FALSE(places[i].intersects(places[j]))
            << controls[i]->metaObject()->className() << " and " << controls[j]->metaObject()->className();
    EXPECT_GE(w.ClipListBox->height(), 3 * w.ClipListBox->sizeHintForRow(0));
    // A clip of the user's (made once: the item keeps it for the next
    // skin): its name, like every other, can be read whole.
    if (w.ClipListBox->findItems("00:00:01 - 00:00:03", Qt::MatchExactly).isEmpty()) {
      w.StartTimeEdit->setText("00:00:01");
      w.EndTimeEdit->setText("00:00:03");
      w.CreateClipBtn->click();
      QCoreApplication::processEvents();
    }
    ASSERT_EQ(w.ClipListBox->count(), 2 + src_titles.Items[0].CellCount);
    for (int row = 0; row < w.ClipListBox->count(); ++row) {
      QListWidgetItem* line = w.ClipListBox->item(row);
      SCOPED_TRACE(line->text().toStdString());
      const QRect place = w.ClipListBox->visualItemRect(line);
      const QFontMetrics metrics(w.ClipListBox->font());
      // The room beside the check box.
      const int text_width = place.width() - w.ClipListBox->style()->pixelMetric(QStyle::PM_IndicatorWidth) - 8;
      const QRect needed = metrics.boundingRect(QRect(0, 0, text_width, 1000), Qt::TextWordWrap, line->text());
      EXPECT_LE(needed.width(), text_width);
      EXPECT_LE(needed.height(), place.height());
      EXPECT_LE(place.right(), w.ClipListBox->viewport()->width());
    }
    const QString shot = QString::fromStdString(folder + "/clip_window_" + std::to_string(skin + 1) + ".png");
    EXPECT_TRUE(w.grab().save(shot));
  }
  qApp->setStyleSheet(sheet);
}

TEST(ClipWindow, TwoClipsConvertThroughTheWorker) {
  BoxRecorder boxes;
  const std::string out = scratch_dir("clipwin_two") + "/two.mpg";
  auto item = MakeItem(NtscIfo(), out);
  TSylvoDVD2VCDForm w(nullptr, 0, item.get());
  MessageTap tap(&w);
  w.show();
  Load(w);
  ASSERT_TRUE(w.Session().TitleLoaded);
  w.StartTimeEdit->setText("00:00:00");
  w.EndTimeEdit->setText("00:00:01");
  w.CreateClipBtn->click();
  w.StartTimeEdit->setText("00:00:02");
  w.EndTimeEdit->setText("00:00:04");
  w.CreateClipBtn->click();
  const int n = w.ClipListBox->count();
  CheckOnly(w, {n - 2, n - 1});
  tap.on_progress = [&](int32_t done) {
    if (done == 40) {
      // Mid-conversion: the controls are locked, Stop is offered.
      EXPECT_FALSE(w.TrackBar1->isEnabled());
      EXPECT_FALSE(w.CreateClipBtn->isEnabled());
      EXPECT_TRUE(w.ConvertBtn->isEnabled());
      EXPECT_EQ(w.ConvertBtn->text(), "&Stop");
      tap.mid_image = w.grab().toImage();
    }
  };
  w.ConvertBtn->click();
  EXPECT_TRUE(w.WorkerRunning());
  WaitForWorker(w);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
  ASSERT_EQ(w.LastOutcome().Result, CONVERT_DONE) << w.LastOutcome().Text;

  // 1 s at 30000/1001 (29 frames), then from 2 s on: the second clip ends
  // at the last second the list shows (4 of 4.5 s), which stands for the
  // title's end, so it runs through the title's last picture (135 - 60).
  // The range is the frames written: the gauge ends full.
  EXPECT_EQ(CountVideoFrames(out), 104);
  EXPECT_NEAR(std::strtod(Probe(out, "v:0", "stream=duration").c_str(), nullptr), 104 / 29.97, 0.1);
  EXPECT_EQ(DecodeErrors(out), "");

  // The messages in order: started, range, frames and progress, done, ended.
  const auto& m = tap.messages;
  ASSERT_GE(m.size(), 4u);
  EXPECT_EQ(m[0].message, uint32_t(WM_CLIP_STATE));
  EXPECT_EQ(m[0].wparam, 2);
  EXPECT_EQ(m[0].text, "&Stop");
  EXPECT_EQ(m[1].message, uint32_t(WM_CLIP_RANGE));
  EXPECT_EQ(m[1].lparam, 104);
  int32_t last = 0, frames = 0;
  for (size_t i = 2; i + 2 < m.size(); ++i) {
    if (m[i].message == WM_CLIP_PROGRESS) {
      EXPECT_EQ(m[i].wparam, last + 1);
      last = static_cast<int32_t>(m[i].wparam);
    } else {
      ASSERT_EQ(m[i].message, uint32_t(WM_CLIP_FRAME));
      ++frames;
      EXPECT_EQ(m[i].text, "Converting frame " + std::to_string(last) + " / 104");
    }
  }
  EXPECT_EQ(last, 104);
  EXPECT_EQ(frames, 2 + 3);  // every 25 frames counted within each clip
  EXPECT_EQ(m[m.size() - 2].message, uint32_t(WM_CLIP_STATE));
  EXPECT_EQ(m[m.size() - 2].wparam, 1);
  EXPECT_EQ(m.back().message, uint32_t(WM_CLIP_STATE));
  EXPECT_EQ(m.back().wparam, 0);
  EXPECT_EQ(w.ConvertBtn->text(), "Convert !");
  EXPECT_EQ(w.CapacityText->text(), "Convert complete");
  EXPECT_EQ(w.MainGauge->maximum(), 104);
  EXPECT_EQ(w.MainGauge->value(), 104);

  // The window grabbed mid-conversion shows a picture (not one flat colour)
  // and the gauge part way.
  ASSERT_FALSE(tap.mid_image.isNull());
  tap.mid_image.save(QString::fromStdString(scratch_dir("clipwin_shot") + "/mid_conversion.png"));
  const QRect preview = w.VideoShow->geometry().translated(w.VideoShow->parentWidget()->pos());
  QImage part = tap.mid_image.copy(preview);
  std::set<QRgb> colours;
  for (int y = 0; y < part.height(); y += 7)
    for (int x = 0; x < part.width(); x += 7) colours.insert(part.pixel(x, y));
  EXPECT_GT(colours.size(), 20u);
  EXPECT_TRUE(w.isVisible());
}

// The gauge reads "NN%" while converting whatever read the source: a plain
// file is scanned first, and the scan's progress leaves the gauge's text
// behind.
TEST(ClipWindow, TheGaugeShowsItsPercentageForATitleAndForAPlainFile) {
  const struct {
    const char* what;
    std::string source;
    uint8_t kind;
  } cases[] = {
      {"title", NtscIfo(), VOB_KIND_TITLE_SET},
      {"plain_file", media_path("plain/mpeg2_ps.mpg"), VOB_KIND_PLAIN_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoxRecorder boxes;
    auto item = MakeItem(c.source, scratch_dir("clipwin_gauge") + "/" + c.what + ".mpg");
    item->Kind = c.kind;
    TSylvoDVD2VCDForm w(nullptr, 0, item.get());
    MessageTap tap(&w);
    Load(w);
    ASSERT_TRUE(w.Session().TitleLoaded);
    QString mid_text;
    tap.on_progress = [&](int32_t done) {
      if (done == 10) mid_text = w.MainGauge->text();
    };
    w.ConvertBtn->click();
    WaitForWorker(w);
    ASSERT_EQ(w.LastOutcome().Result, CONVERT_DONE) << w.LastOutcome().Text;
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    // Part way: a percentage between the ends.
    EXPECT_TRUE(QRegularExpression("^[1-9][0-9]?%$").match(mid_text).hasMatch()) << mid_text.toStdString();
    EXPECT_TRUE(w.MainGauge->isTextVisible());
    EXPECT_EQ(w.MainGauge->text(), "100%");
  }
}

TEST(ClipWindow, StopEndsWithACompleteFile) {
  BoxRecorder boxes;
  const std::string out = scratch_dir("clipwin_stop") + "/stop.mpg";
  auto item = MakeItem(NtscIfo(), out);
  TSylvoDVD2VCDForm w(nullptr, 0, item.get());
  MessageTap tap(&w);
  Load(w);
  tap.on_progress = [&](int32_t done) {
    if (done == 30) w.ConvertBtn->click();
  };
  w.ConvertBtn->click();
  WaitForWorker(w);
  EXPECT_EQ(w.LastOutcome().Result, CONVERT_STOPPED) << w.LastOutcome().Text;
  EXPECT_TRUE(w.StopWasRequested());
  const long frames = CountVideoFrames(out);
  EXPECT_GE(frames, 30);
  EXPECT_LT(frames, 134);
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_EQ(tap.messages.back().message, uint32_t(WM_CLIP_STATE));
  EXPECT_EQ(tap.messages.back().wparam, 0);
}

TEST(ClipWindow, AfterAStopTheTimeEditAndThePreviewShowWhereTheConversionGotTo) {
  BoxRecorder boxes;
  auto item = MakeItem(NtscIfo(), scratch_dir("clipwin_stop_place") + "/stop.mpg");
  TSylvoDVD2VCDForm w(nullptr, 0, item.get());
  MessageTap tap(&w);
  Load(w);
  tap.on_progress = [&](int32_t done) {
    if (done == 70) w.ConvertBtn->click();
  };
  w.ConvertBtn->click();
  WaitForWorker(w);
  ASSERT_EQ(w.LastOutcome().Result, CONVERT_STOPPED) << w.LastOutcome().Text;
  int reached = -1;
  for (const Message& m : tap.messages)
    if (m.message == WM_CLIP_PROGRESS) reached = static_cast<int>(m.lparam);
  // The time edit reads the place the slider reached (past 2 s of 4.5)...
  const QString shown = w.JumpToTimeEdit->text();
  EXPECT_EQ(shown.toStdString(), TimeOfSliderValue(w, reached));
  EXPECT_EQ(shown, "00:00:02");
  EXPECT_TRUE(w.TrackBar1->isEnabled());
  // ...and the preview shows the picture at that time: a jump away and back
  // to the time it reads shows the same picture again.
  const QImage after_stop = w.PreviewImage();
  ASSERT_FALSE(after_stop.isNull());
  w.JumpToTimeEdit->setText("00:00:00");
  w.JumpToBtn->click();
  ASSERT_NE(w.PreviewImage(), after_stop) << "the title's first picture differs";
  w.JumpToTimeEdit->setText(shown);
  w.JumpToBtn->click();
  EXPECT_EQ(w.PreviewImage(), after_stop);
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
}

TEST(ClipWindow, NoCheckedClipAsksFirst) {
  BoxRecorder boxes;
  const std::string out = scratch_dir("clipwin_ask") + "/ask.mpg";
  auto item = MakeItem(NtscIfo(), out);
  TSylvoDVD2VCDForm w(nullptr, 0, item.get());
  Load(w);
  CheckOnly(w, {});
  boxes.answer = IDCANCEL;
  w.ConvertBtn->click();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "No clip is selected,do you want to convert all?");
  EXPECT_EQ(boxes.boxes[0].caption, "QUERY");
  EXPECT_FALSE(w.WorkerRunning());
  EXPECT_EQ(w.ClipListBox->item(0)->checkState(), Qt::Unchecked);
  boxes.answer = IDOK;
  MessageTap tap(&w);
  tap.on_progress = [&](int32_t done) {
    if (done == 5) w.ConvertBtn->click();
  };
  w.ConvertBtn->click();
  EXPECT_EQ(w.ClipListBox->item(0)->checkState(), Qt::Checked);
  EXPECT_TRUE(w.Clips()[0].Checked);
  WaitForWorker(w);
  // "Convert All" is the whole title, to its last picture: 135 frames (not
  // its 4 whole seconds' worth).
  EXPECT_EQ(tap.messages[1].lparam, 135);
}

TEST(ClipWindow, AfterConvertingToTheTitlesEndTheWindowGoesOn) {
  BoxRecorder boxes;
  const std::string out = scratch_dir("clipwin_to_end") + "/all.mpg";
  auto item = MakeItem(NtscIfo(), out);
  TSylvoDVD2VCDForm w(nullptr, 0, item.get());
  w.show();
  Load(w);
  const QString caption = w.ConvertBtn->text();
  EXPECT_EQ(caption, "Convert !");
  w.ConvertBtn->click();  // "Convert All", checked when the title loads
  WaitForWorker(w);
  ASSERT_EQ(w.LastOutcome().Result, CONVERT_DONE) << w.LastOutcome().Text;
  EXPECT_EQ(CountVideoFrames(out), 135);
  // The engine closed its session at the end of the data; the window has
  // opened it again at the title's start, so everything works on.
  EXPECT_TRUE(w.Session().Idle());
  EXPECT_EQ(w.UiTitleLoaded(), 1);
  EXPECT_TRUE(w.ConvertBtn->isEnabled());
  // The button reads as it did before the conversion.
  EXPECT_EQ(w.ConvertBtn->text(), caption);
  EXPECT_TRUE(w.TrackBar1->isEnabled());
  EXPECT_EQ(w.TrackBar1->value(), 0);
  EXPECT_TRUE(w.CreateClipBtn->isEnabled());
  EXPECT_TRUE(w.Session().HasPreview());
  // Seeking works again, and so does a second conversion.
  w.JumpToTimeEdit->setText("00:00:02");
  w.JumpToBtn->click();
  EXPECT_GT(w.Session().CurrentSector, w.Session().Title()->Cells[0].FirstSector);
  const std::string again = scratch_dir("clipwin_to_end_again") + "/again.mpg";
  std::snprintf(item->EncOptions.output_file, sizeof item->EncOptions.output_file, "%s", again.c_str());
  w.ConvertBtn->click();
  WaitForWorker(w);
  ASSERT_EQ(w.LastOutcome().Result, CONVERT_DONE) << w.LastOutcome().Text;
  EXPECT_EQ(CountVideoFrames(again), 135);
  EXPECT_EQ(DecodeErrors(again), "");
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
}

TEST(ClipWindow, WorkerMessageBoxesAreAnsweredOnTheUiThread) {
  BoxRecorder boxes;
  // A target that is one of the source files is refused with a box raised
  // on the worker.
  auto item = MakeItem(NtscIfo(), media_path("ntsc/VIDEO_TS/VTS_01_1.VOB"));
  TSylvoDVD2VCDForm w(nullptr, 0, item.get());
  Load(w);
  w.ConvertBtn->click();
  WaitForWorker(w);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].text.find("is one of the source files"), std::string::npos);
  EXPECT_EQ(boxes.boxes[0].caption, "ERROR");
  EXPECT_TRUE(boxes.boxes[0].on_ui_thread);
  EXPECT_EQ(w.LastOutcome().Result, CONVERT_FAILED);

  // The answer travels back to the asking thread.
  boxes.answer = IDNO;
  int answer = 0;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    answer = w.Session().WorkerMessageBox("Go on?", MB_YESNO, "QUERY");
    done = true;
    QCoreApplication::postEvent(&w, new QEvent(QEvent::User));  // wakes the loop below
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  worker.join();
  EXPECT_EQ(answer, IDNO);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, "Go on?");
  EXPECT_TRUE(boxes.boxes[1].on_ui_thread);
}

TEST(ClipWindow, ClosingDuringAConversionIsRefusedAndTheConversionFinishes) {
  BoxRecorder boxes;
  const std::string folder = scratch_dir("clipwin_close_refused");
  // Every way a user closes a window: the close box, Esc, and a dialog
  // button's result; in both modes.
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    const std::string out = folder + "/close" + std::to_string(mode) + ".mpg";
    auto item = MakeItem(NtscIfo(), out);
    TSylvoDVD2VCDForm w(nullptr, mode, item.get());
    MessageTap tap(&w);
    w.show();
    int refused = 0;
    tap.on_progress = [&](int32_t done) {
      if (done != 10) return;
      w.close();
      refused += w.isVisible();
      QTest::keyClick(&w, Qt::Key_Escape);
      refused += w.isVisible();
      static_cast<QDialog&>(w).reject();
      static_cast<QDialog&>(w).accept();
      refused += w.isVisible();
    };
    if (mode == 0) {
      Load(w);
      w.ConvertBtn->click();  // "Convert All", checked when the title loads
    } else {
      Load(w);  // loads and presses Convert itself
    }
    EXPECT_TRUE(w.WorkerRunning());
    WaitForWorker(w);
    EXPECT_EQ(refused, 3);
    EXPECT_FALSE(w.StopWasRequested());
    ASSERT_EQ(w.LastOutcome().Result, CONVERT_DONE) << w.LastOutcome().Text;
    // Mode 0 stays open for more work and closes now; mode 1 closes itself
    // once it has converted.
    EXPECT_EQ(w.isVisible(), mode == 0);
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(CountVideoFrames(out), 135);
    EXPECT_EQ(Probe(out, "v:0", "stream=codec_name"), "mpeg1video");
    EXPECT_EQ(DecodeErrors(out), "");
  }
  EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
}

TEST(ClipWindow, FreeingDuringAConversionStopsAndJoinsTheWorker) {
  BoxRecorder boxes;
  const std::string folder = scratch_dir("clipwin_close");
  {
    auto item = MakeItem(NtscIfo(), folder + "/free.mpg");
    auto* w = new TSylvoDVD2VCDForm(nullptr, 0, item.get());
    Load(*w);
    bool reached = false;
    auto* tap = new MessageTap(w);
    tap->on_progress = [&](int32_t done) { reached = reached || done >= 10; };
    w->ConvertBtn->click();
    while (!reached) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    tap->on_progress = nullptr;
    delete w;  // stops the worker and waits for it with the event loop running
    delete tap;
    EXPECT_EQ(DecodeErrors(folder + "/free.mpg"), "");
    ASSERT_TRUE(item->SavedClips);
  }
}

// Closes a clip window the first time the engine lets the event loop run
// during its title's load, as a user's Esc or click on the close box would
// arrive then: the close is posted behind the window's load event.
class CloseDuringLoad : public QObject {
 public:
  enum How { ESCAPE, CLOSE_BOX };
  explicit CloseDuringLoad(How how) : how_(how) { qApp->installEventFilter(this); }
  ~CloseDuringLoad() override { qApp->removeEventFilter(this); }
  bool closed_while_loading = false;  // the window took the close during its load

 protected:
  bool eventFilter(QObject* target, QEvent* e) override {
    auto* w = dynamic_cast<TSylvoDVD2VCDForm*>(target);
    if (w == nullptr) return false;
    if (static_cast<uint32_t>(e->type()) == WM_LOAD_TITLE && !posted_) {
      posted_ = true;
      if (how_ == ESCAPE)
        QCoreApplication::postEvent(w, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
      else QCoreApplication::postEvent(w->windowHandle(), new QCloseEvent);
    }
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::Close) && w->Session().Loading())
      closed_while_loading = true;
    return false;
  }

 private:
  How how_;
  bool posted_ = false;
};

TEST(Batch, ClosingTheWindowWhileItsTitleLoadsStopsTheBatchWithoutAConversion) {
  for (CloseDuringLoad::How how : {CloseDuringLoad::ESCAPE, CloseDuringLoad::CLOSE_BOX}) {
    SCOPED_TRACE(how);
    BoxRecorder boxes;
    const std::string folder = scratch_dir("clipwin_batch_close_" + std::to_string(how));
    // A plain file: its load scans the file, and the scan lets the event
    // loop run.
    auto first = MakeItem(media_path("plain/mpeg2_ps.mpg"), folder + "/first.mpg");
    first->Kind = VOB_KIND_PLAIN_FILE;
    first->SavedClips = std::make_unique<_Array<_CLIP_INFO>>(16);
    first->SavedClips->Add(_CLIP_INFO{0, 0, 0, 1, 1, "kept"});
    auto second = MakeItem(NtscIfo(), folder + "/second.mpg");
    {
      CloseDuringLoad closer(how);
      const BatchResult r = ConvertCheckedItems(nullptr, {first.get(), second.get()});
      ASSERT_TRUE(closer.closed_while_loading) << "the close did not arrive during the load";
      // Stopped by the user: the batch ends there; its summary names the
      // item stopped and the one not converted.
      EXPECT_EQ(r.processed, 1);
      EXPECT_TRUE(r.stopped);
      EXPECT_TRUE(r.failures.empty()) << r.failures[0];
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Information");
    EXPECT_EQ(boxes.boxes[0].text, "Converting stopped.\n\n" + first->SourcePath + " -> " + folder +
                                       "/first.mpg: Stopped before converting.\n" + second->SourcePath + " -> " +
                                       folder + "/second.mpg: Not converted: the batch was stopped");
    EXPECT_FALSE(fs::exists(folder + "/first.mpg")) << "a conversion ran";
    EXPECT_FALSE(fs::exists(folder + "/second.mpg"));
    // The load did not finish: the item's saved clips are as they were.
    ASSERT_EQ(first->SavedClips->count, 1);
    EXPECT_STREQ(first->SavedClips->items[0].Name, "kept");
    // Nothing of the stop is left behind: the next batch converts the item.
    const BatchResult again = ConvertCheckedItems(nullptr, {first.get()});
    EXPECT_FALSE(again.stopped);
    EXPECT_TRUE(again.failures.empty()) << again.failures[0];
    EXPECT_EQ(CountVideoFrames(folder + "/first.mpg"), 29);
    EXPECT_EQ(DecodeErrors(folder + "/first.mpg"), "");
  }
}

TEST(Batch, ConvertsTheGoodItemAndReportsTheFailingOne) {
  BoxRecorder boxes;
  const std::string folder = scratch_dir("clipwin_batch");
  auto bad = MakeItem(folder + "/missing/VTS_01_0.IFO", folder + "/bad.mpg");
  bad->SavedClips = std::make_unique<_Array<_CLIP_INFO>>(16);
  bad->SavedClips->Add(_CLIP_INFO{0, 0, 0, 3, 1, "kept"});
  auto good = MakeItem(NtscIfo(), folder + "/good.mpg");
  // One short clip is enough.
  good->SavedClips = std::make_unique<_Array<_CLIP_INFO>>(16);
  _CLIP_INFO clip{};
  clip.StartTime = 0;
  clip.EndTime = 1;
  clip.Checked = 1;
  good->SavedClips->Add(clip);
  const BatchResult r = ConvertCheckedItems(nullptr, {bad.get(), good.get()});
  EXPECT_EQ(r.processed, 2);
  EXPECT_FALSE(r.stopped);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_NE(r.failures[0].find("missing"), std::string::npos);
  // A window whose title never loaded leaves the item's saved clips alone.
  ASSERT_EQ(bad->SavedClips->count, 1);
  EXPECT_STREQ(bad->SavedClips->items[0].Name, "kept");
  EXPECT_EQ(CountVideoFrames(folder + "/good.mpg"), 29);
  EXPECT_EQ(DecodeErrors(folder + "/good.mpg"), "");
  // No box while the batch ran (the failure is told by the summary alone).
  ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.boxes[0].text;
  EXPECT_EQ(boxes.boxes.back().caption, "ERROR");
  EXPECT_NE(boxes.boxes.back().text.find("1 of 2 items were not converted"), std::string::npos);
  // The summary names every item with its outcome: the failure's reason and
  // the good item's completion.
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0].rfind(bad->SourcePath + " -> " + folder + "/bad.mpg: Failed: ", 0), 0u) << r.lines[0];
  EXPECT_EQ(r.lines[1], NtscIfo() + " -> " + folder + "/good.mpg: Convert complete");
  EXPECT_NE(boxes.boxes.back().text.find(r.lines[0]), std::string::npos);
  EXPECT_NE(boxes.boxes.back().text.find(r.lines[1]), std::string::npos);

  // Two good items: "Converting Done!" (good.mpg made afresh: replacing a
  // file is asked first, as the next test shows).
  boxes.boxes.clear();
  ASSERT_EQ(std::remove((folder + "/good.mpg").c_str()), 0);
  auto second = MakeItem(NtscIfo(), folder + "/second.mpg");
  second->SavedClips = std::make_unique<_Array<_CLIP_INFO>>(*good->SavedClips);
  const BatchResult ok = ConvertCheckedItems(nullptr, {good.get(), second.get()});
  EXPECT_TRUE(ok.failures.empty());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Converting Done!\n\n" + NtscIfo() + " -> " + folder +
                                     "/good.mpg: Convert complete\n" + NtscIfo() + " -> " + folder +
                                     "/second.mpg: Convert complete");
  EXPECT_EQ(boxes.boxes[0].caption, "Information");
  EXPECT_EQ(CountVideoFrames(folder + "/second.mpg"), 29);
}

// Records, for every clip window of a batch, how its conversion ended (the
// text the driver sends with the done state) and any box a worker asked for.
class BatchOutcomes : public QObject {
 public:
  BatchOutcomes() { qApp->installEventFilter(this); }
  ~BatchOutcomes() override { qApp->removeEventFilter(this); }
  std::vector<std::string> done_texts;
  std::vector<std::string> worker_boxes;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    const uint32_t type = static_cast<uint32_t>(e->type());
    if (type != WM_CLIP_STATE && type != WM_CLIP_MESSAGEBOX) return false;
    auto* m = static_cast<ClipMessageEvent*>(e);
    if (type == WM_CLIP_MESSAGEBOX) worker_boxes.push_back(m->lparam ? reinterpret_cast<const char*>(m->lparam) : "");
    else if (m->wparam == CLIP_STATE_DONE && m->lparam != 0)
      done_texts.push_back(reinterpret_cast<const char*>(m->lparam));
    return false;
  }
};

// Damage in the last sector of the first item's title: its conversion runs
// to the end and says how much it skipped, no box is raised for it (none
// could hold the batch up), and the second item converts; the batch's only
// box is its summary.
TEST(Batch, DamageTheOutcomeReportsRaisesNoBoxAndTheBatchRunsOn) {
  BoxRecorder boxes;
  BatchOutcomes outcomes;
  const std::string folder = scratch_dir("clipwin_batch_damage");
  const std::string copy = CopyDamageTitleSet("clipwin_batch_damage_title");
  ASSERT_FALSE(copy.empty());
  const std::string vob = copy + "/VIDEO_TS/VTS_01_1.VOB";
  const int64_t sectors = static_cast<int64_t>(fs::file_size(vob) / 2048);
  ASSERT_TRUE(ZeroSectors(vob, sectors - 1, 1));
  auto first = MakeItem(copy + "/VIDEO_TS/VTS_01_0.IFO", folder + "/first.mpg");
  auto second = MakeItem(NtscIfo(), folder + "/second.mpg");
  second->SavedClips = std::make_unique<_Array<_CLIP_INFO>>(16);
  _CLIP_INFO clip{};
  clip.EndTime = 1;
  clip.Checked = 1;
  second->SavedClips->Add(clip);

  const BatchResult r = ConvertCheckedItems(nullptr, {first.get(), second.get()});
  EXPECT_EQ(r.processed, 2);
  EXPECT_FALSE(r.stopped);
  EXPECT_TRUE(r.failures.empty()) << r.failures[0];
  EXPECT_TRUE(outcomes.worker_boxes.empty()) << outcomes.worker_boxes[0];
  ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.boxes[0].text;
  EXPECT_EQ(boxes.boxes[0].text, "Converting Done!\n\n" + first->SourcePath + " -> " + folder +
                                     "/first.mpg: Convert complete; unreadable data skipped: 1 sectors\n" + NtscIfo() +
                                     " -> " + folder + "/second.mpg: Convert complete");
  EXPECT_EQ(outcomes.done_texts,
            (std::vector<std::string>{"Convert complete; unreadable data skipped: 1 sectors", "Convert complete"}));
  EXPECT_EQ(DecodeErrors(folder + "/first.mpg"), "");
  EXPECT_EQ(CountVideoFrames(folder + "/first.mpg"), kDamagePictures);
  EXPECT_EQ(DecodeErrors(folder + "/second.mpg"), "");
  EXPECT_EQ(CountVideoFrames(folder + "/second.mpg"), 29);
}

// Presses Stop in the batch's clip window once its conversion has written
// `frames` frames, and closes the window once its worker has ended, as a
// user watching the batch would (a stopped window stays open).
class BatchStopper : public QObject {
 public:
  // output: only the window converting to that file (all when empty).
  explicit BatchStopper(int32_t frames, std::string output = "") : frames_(frames), output_(std::move(output)) {
    qApp->installEventFilter(this);
  }
  ~BatchStopper() override { qApp->removeEventFilter(this); }
  bool pressed = false;

 protected:
  bool eventFilter(QObject* target, QEvent* e) override {
    if (pressed) {
      // The worker's end reaches the session as a queued call (while the
      // window lives); the window can be closed once that has been handled.
      if (e->type() == QEvent::MetaCall && target == session_) {
        TSylvoDVD2VCDForm* w = window_;
        QTimer::singleShot(0, w, [w] {
          if (!w->WorkerRunning()) w->close();
        });
      }
      return false;
    }
    if (static_cast<uint32_t>(e->type()) != WM_CLIP_PROGRESS) return false;
    if (static_cast<ClipMessageEvent*>(e)->wparam < frames_) return false;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* w = dynamic_cast<TSylvoDVD2VCDForm*>(top);
          w != nullptr && w->WorkerRunning() &&
          (output_.empty() || output_ == w->Session().Item()->EncOptions.output_file)) {
        w->ConvertBtn->click();
        pressed = true;
        window_ = w;
        session_ = &w->Session();
      }
    return false;
  }

 private:
  int32_t frames_;
  std::string output_;
  TSylvoDVD2VCDForm* window_ = nullptr;
  const QObject* session_ = nullptr;  // compared only, never used
};

// --- Endings: what the window and the batch say, and the files they leave ---

// The numbered damage title (180 pictures, 6.006 s), whole or in a copy cut
// or damaged as a user's source may be.
enum EndingSource { WHOLE_TITLE, CUT_LAST_VOB, ZEROED_SECTORS };

// The title set's IFO for a source of that kind (a fresh copy named `name`
// for the damaged ones); "" when the material could not be made.
std::string EndingSourceIfo(EndingSource kind, const std::string& name) {
  if (kind == WHOLE_TITLE) {
    const std::string set = DamageTitleSet();
    return set.empty() ? "" : set + "/VIDEO_TS/VTS_01_0.IFO";
  }
  const std::string copy = CopyDamageTitleSet(name);
  if (copy.empty()) return "";
  const std::string vob = copy + "/VIDEO_TS/VTS_01_1.VOB";
  if (kind == CUT_LAST_VOB) {
    // Broken off at 60% of its length.
    fs::resize_file(vob, fs::file_size(vob) * 6 / 10 / 2048 * 2048);
  } else {
    const std::vector<int32_t> navs = NavPackSectors(read_file(vob));
    if (navs.size() < 11 || !ZeroSectors(vob, navs[10] + 5, 60)) return "";
  }
  return copy + "/VIDEO_TS/VTS_01_0.IFO";
}

// A text with at most one '*', which stands for any run of characters.
void ExpectTextLike(const std::string& text, const std::string& pattern) {
  const size_t star = pattern.find('*');
  if (star == std::string::npos) {
    EXPECT_EQ(text, pattern);
    return;
  }
  const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
  EXPECT_TRUE(text.size() >= head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
              text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
      << "\"" << text << "\" is not like \"" << pattern << "\"";
}

// `text` with every {out} and {out_1} replaced by the names given.
std::string Named(std::string text, const std::string& out, const std::string& out_1) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{out_1}", out_1}, {"{out}", out}})
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

// A converted output as a viewer meets it: ffmpeg decodes it without an
// error and its pictures are the title's in order from the first, `frames`
// of them (-1: some, fewer than the title's 180).
void ExpectConverted(const std::string& file, int frames) {
  SCOPED_TRACE(file);
  EXPECT_EQ(DecodeErrors(file), "");
  const std::vector<int> numbers = OutputPictureNumbers(file);
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.front(), 0);
  for (size_t i = 1; i < numbers.size(); ++i) ASSERT_GT(numbers[i], numbers[i - 1]) << "frame " << i;
  if (frames >= 0) {
    EXPECT_EQ(long(numbers.size()), frames);
    EXPECT_EQ(numbers.back(), frames - 1);
  } else {
    EXPECT_LT(numbers.size(), size_t(kDamagePictures));
  }
}

// The questions the worker asks, with the names of the file in question.
const char kReplaceQuestion[] = "{out} already exists. Replace it?";
const char kStopQuestion[] =
    "Stopped at 00:00:02 of 00:00:06. Replace the existing {out} with the part converted? No keeps that file as it "
    "was.";
const char kAppearQuestion[] =
    "{out} appeared while converting. Replace it with the converted file? No keeps it, and the converted file is "
    "saved beside it under a free name.";

// What another program writes to the target while the conversion runs.
const std::string kOtherFile = "another program's file";

// Every kind of ending in the clip window (clip and convert, "Convert All"):
// the status text read from the window, the questions asked, and the files
// left beside the target with their checksums.
TEST(ClipWindowEndings, EveryEndingShowsItsOwnTextAndLeavesTheFilesItSays) {
  enum Left { NOTHING, NEW_OUTPUT, EARLIER_OUTPUT, OTHER_FILE };
  struct Case {
    const char* what;
    EndingSource source;
    bool existing;                       // the target holds a complete earlier output
    int32_t stop_at;                     // frames after which Stop is pressed (0: none)
    int32_t appear_at;                   // frames after which another program writes the target (0: none)
    std::map<std::string, int> answers;  // question -> answer
    std::string text;                    // the status text ('*': any run)
    std::vector<std::string> asked;      // the boxes, in order
    Left out;                            // what the target holds after
    int frames;                          // frames of the new output (-1: fewer than the title's)
    bool kept_beside;                    // the output went to out_1.mpg
  };
  const int yes = IDYES, no = IDNO;
  const std::vector<Case> cases = {
      {"complete", WHOLE_TITLE, false, 0, 0, {}, "Convert complete", {}, NEW_OUTPUT, 180, false},
      {"the last VOB cut",
       CUT_LAST_VOB,
       false,
       0,
       0,
       {},
       "Convert complete; the source's data ended at 00:00:0* of 00:00:06",
       {},
       NEW_OUTPUT,
       -1,
       false},
      {"60 zeroed sectors",
       ZEROED_SECTORS,
       false,
       0,
       0,
       {},
       "Convert complete; unreadable data skipped: 60 sectors",
       {},
       NEW_OUTPUT,
       -1,
       false},
      {"stopped, to a new name",
       WHOLE_TITLE,
       false,
       60,
       0,
       {},
       "Stopped at 00:00:02 of 00:00:06",
       {},
       NEW_OUTPUT,
       60,
       false},
      {"stopped over an existing file, No to the part",
       WHOLE_TITLE,
       true,
       60,
       0,
       {{kReplaceQuestion, yes}, {kStopQuestion, no}},
       "Stopped at 00:00:02 of 00:00:06; {out} was kept as it was, the part converted was removed",
       {kReplaceQuestion, kStopQuestion},
       EARLIER_OUTPUT,
       0,
       false},
      {"stopped over an existing file, Yes to the part",
       WHOLE_TITLE,
       true,
       60,
       0,
       {{kReplaceQuestion, yes}, {kStopQuestion, yes}},
       "Stopped at 00:00:02 of 00:00:06; the part converted replaced {out}",
       {kReplaceQuestion, kStopQuestion},
       NEW_OUTPUT,
       60,
       false},
      {"declined",
       WHOLE_TITLE,
       true,
       0,
       0,
       {{kReplaceQuestion, no}},
       "Not converted: {out} already exists and was kept.",
       {kReplaceQuestion},
       EARLIER_OUTPUT,
       0,
       false},
      {"the target appears, No",
       WHOLE_TITLE,
       false,
       0,
       90,
       {{kAppearQuestion, no}},
       "Convert complete; {out} appeared during the conversion and was kept, the output was saved as {out_1}",
       {kAppearQuestion},
       OTHER_FILE,
       180,
       true},
      {"the target appears, Yes",
       WHOLE_TITLE,
       false,
       0,
       90,
       {{kAppearQuestion, yes}},
       "Convert complete; {out}, which appeared during the conversion, was replaced",
       {kAppearQuestion},
       NEW_OUTPUT,
       180,
       false},
  };
  std::vector<uint8_t> earlier;  // the complete output of the first case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BoxRecorder boxes;
    const std::string folder = scratch_dir(std::string("clipwin_ending_") + std::to_string(&c - cases.data()));
    const std::string out = folder + "/out.mpg", out_1 = folder + "/out_1.mpg";
    boxes.decide = [&](const std::string& text) -> int {
      for (const auto& [question, answer] : c.answers)
        if (Named(question, out, out_1) == text) return answer;
      return IDOK;
    };
    const std::string ifo = EndingSourceIfo(c.source, "clipwin_ending_title_" + std::to_string(&c - cases.data()));
    ASSERT_FALSE(ifo.empty());
    if (c.existing) {
      ASSERT_FALSE(earlier.empty());
      ASSERT_TRUE(write_file(out, earlier.data(), earlier.size()));
    }
    auto item = MakeItem(ifo, out);
    TSylvoDVD2VCDForm w(nullptr, 0, item.get());
    MessageTap tap(&w);
    w.show();
    Load(w);
    ASSERT_TRUE(w.Session().TitleLoaded);
    const QString caption = w.ConvertBtn->text();
    tap.on_progress = [&](int32_t done) {
      if (done == c.stop_at) w.ConvertBtn->click();
      if (done == c.appear_at) {
        ASSERT_TRUE(write_file(out, kOtherFile.data(), kOtherFile.size()));
      }
    };
    w.ConvertBtn->click();
    WaitForWorker(w);

    ExpectTextLike(w.CapacityText->text().toStdString(), Named(c.text, out, out_1));
    std::vector<std::string> asked, expected_asked;
    for (const Box& b : boxes.boxes) asked.push_back(b.text);
    for (const std::string& q : c.asked) expected_asked.push_back(Named(q, out, out_1));
    EXPECT_EQ(asked, expected_asked);
    EXPECT_EQ(w.ConvertBtn->text(), caption);
    EXPECT_EQ(caption, "Convert !");

    std::vector<std::string> names = {"out.mpg"};
    if (c.kept_beside) names.push_back("out_1.mpg");
    EXPECT_EQ(folder_names(folder), names);
    switch (c.out) {
      case NEW_OUTPUT: ExpectConverted(out, c.frames); break;
      case EARLIER_OUTPUT: EXPECT_TRUE(read_file(out) == earlier) << "the earlier output changed"; break;
      case OTHER_FILE: {
        const std::vector<uint8_t> bytes = read_file(out);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kOtherFile);
        ExpectConverted(out_1, c.frames);
        break;
      }
      case NOTHING: break;
    }
    // Nothing converted: no progress is shown.
    if (c.out == EARLIER_OUTPUT && c.stop_at == 0) {
      EXPECT_EQ(w.MainGauge->value(), 0);
    }
    if (earlier.empty()) earlier = read_file(out);
  }
}

// A failure says why in the window, with the box the user answered.
TEST(ClipWindowEndings, AFailureShowsItsReason) {
  BoxRecorder boxes;
  const std::string folder = scratch_dir("clipwin_ending_failed");
  const std::string out = folder + "/missing/out.mpg";
  auto item = MakeItem(NtscIfo(), out);
  TSylvoDVD2VCDForm w(nullptr, 0, item.get());
  Load(w);
  w.ConvertBtn->click();
  WaitForWorker(w);
  const std::string reason = "Could not open '" + out + "': the output folder '" + folder + "/missing' does not exist";
  EXPECT_EQ(w.CapacityText->text().toStdString(), "Convert failed: " + reason);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, reason);
  EXPECT_EQ(w.MainGauge->value(), 0);
  EXPECT_TRUE(folder_names(folder).empty());
}

// The status text, the gauge and the clip caption never show what no longer
// holds: a new conversion starts with neither text nor progress of the last
// one, a declined one shows why and no progress, and a clip list made anew
// (its selection gone) shows no clip caption.
TEST(ClipWindowEndings, TheStatusShowsOnlyWhatHolds) {
  BoxRecorder boxes;
  const std::string out = scratch_dir("clipwin_status") + "/status.mpg";
  auto item = MakeItem(NtscIfo(), out);
  TSylvoDVD2VCDForm w(nullptr, 0, item.get());
  MessageTap tap(&w);
  w.show();
  Load(w);
  w.StartTimeEdit->setText("00:00:00");
  w.EndTimeEdit->setText("00:00:01");
  w.CreateClipBtn->click();
  const int clip = w.ClipListBox->count() - 1;
  CheckOnly(w, {clip});
  w.ClipListBox->setCurrentRow(clip);
  EXPECT_EQ(w.TotalStatusPanel->text().toStdString(), "Clip: From 00:00:00 to 00:00:01");
  w.ConvertBtn->click();
  WaitForWorker(w);
  EXPECT_EQ(w.CapacityText->text(), "Convert complete");
  EXPECT_EQ(w.MainGauge->value(), w.MainGauge->maximum());
  EXPECT_EQ(w.TotalStatusPanel->text().toStdString(), "Clip: From 00:00:00 to 00:00:01");

  // Declined: the window says so, and shows no progress.
  boxes.answer = IDNO;
  w.ConvertBtn->click();
  WaitForWorker(w);
  EXPECT_EQ(w.CapacityText->text().toStdString(), "Not converted: " + out + " already exists and was kept.");
  EXPECT_EQ(w.MainGauge->value(), 0);

  // Started again: nothing of the last ending shows while it runs.
  boxes.answer = IDYES;
  std::vector<std::string> shown_at_start;
  tap.on_progress = [&](int32_t done) {
    if (done == 1) shown_at_start.push_back(w.CapacityText->text().toStdString());
  };
  w.ConvertBtn->click();
  WaitForWorker(w);
  ASSERT_EQ(shown_at_start.size(), 1u);
  EXPECT_EQ(shown_at_start[0].find("Not converted"), std::string::npos) << shown_at_start[0];
  EXPECT_EQ(w.CapacityText->text(), "Convert complete");

  // A clip made anew rebuilds the list: no line is selected, no caption shows.
  w.StartTimeEdit->setText("00:00:01");
  w.EndTimeEdit->setText("00:00:02");
  w.CreateClipBtn->click();
  ASSERT_LT(w.ClipListBox->currentRow(), 0);
  EXPECT_EQ(w.TotalStatusPanel->text(), "");
}

// Answers the batch's question on existing outputs through its form:
// records the files it lists, unchecks those in `keep`, and presses the
// button `press` picks.
class ExistingOutputsAnswer : public QObject {
 public:
  ExistingOutputsAnswer(std::function<QPushButton*(ExistingOutputsForm*)> press, std::set<std::string> keep = {})
      : press_(std::move(press)), keep_(std::move(keep)) {
    qApp->installEventFilter(this);
  }
  ~ExistingOutputsAnswer() override { qApp->removeEventFilter(this); }
  std::vector<std::vector<std::string>> listed;  // per question, the files listed

 protected:
  bool eventFilter(QObject* target, QEvent* e) override {
    auto* form = dynamic_cast<ExistingOutputsForm*>(target);
    if (form == nullptr || e->type() != QEvent::Show) return false;
    QTimer::singleShot(0, form, [this, form] {
      std::vector<std::string> files;
      for (int i = 0; i < form->FileList->count(); ++i) {
        QListWidgetItem* line = form->FileList->item(i);
        files.push_back(line->text().toStdString());
        if (keep_.count(files.back())) line->setCheckState(Qt::Unchecked);
      }
      listed.push_back(files);
      press_(form)->click();
    });
    return false;
  }

 private:
  std::function<QPushButton*(ExistingOutputsForm*)> press_;
  std::set<std::string> keep_;
};

// Writes another program's file to a batch item's target once its
// conversion has written `frames` frames.
class BatchTargetWriter : public QObject {
 public:
  BatchTargetWriter(std::string output, int32_t frames) : output_(std::move(output)), frames_(frames) {
    qApp->installEventFilter(this);
  }
  ~BatchTargetWriter() override { qApp->removeEventFilter(this); }
  bool written = false;

 protected:
  bool eventFilter(QObject* target, QEvent* e) override {
    if (written || static_cast<uint32_t>(e->type()) != WM_CLIP_PROGRESS) return false;
    if (static_cast<ClipMessageEvent*>(e)->wparam < frames_) return false;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* w = dynamic_cast<TSylvoDVD2VCDForm*>(top);
          w != nullptr && &w->Session() == target && output_ == w->Session().Item()->EncOptions.output_file)
        written = write_file(output_, kOtherFile.data(), kOtherFile.size());
    return false;
  }

 private:
  std::string output_;
  int32_t frames_;
};

std::string SummaryLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n" + line;
  return text;
}

// A batch left to run alone: the existing outputs are asked about once,
// before it starts (one kept, one replaced); no item raises a box while it
// runs, not a failure, not a target that appears meanwhile; the summary
// names every item with its outcome, and the files are as it says.
TEST(Batch, RunsUnattendedAndItsSummaryNamesEveryItemsOutcome) {
  BoxRecorder boxes;
  BatchOutcomes outcomes;
  const std::string folder = scratch_dir("clipwin_batch_endings");
  const auto out = [&](const char* name) { return folder + "/" + name + ".mpg"; };
  std::vector<std::unique_ptr<_VOB_INFO>> items;
  const auto add = [&](EndingSource source, const char* name) {
    const std::string ifo = EndingSourceIfo(source, std::string("clipwin_batch_endings_") + name);
    items.push_back(MakeItem(ifo.empty() ? folder + "/none/VTS_01_0.IFO" : ifo, out(name)));
    return ifo;
  };
  ASSERT_FALSE(add(WHOLE_TITLE, "complete").empty());
  ASSERT_FALSE(add(CUT_LAST_VOB, "cut").empty());
  ASSERT_FALSE(add(ZEROED_SECTORS, "zeroed").empty());
  ASSERT_FALSE(add(WHOLE_TITLE, "kept").empty());
  ASSERT_FALSE(add(WHOLE_TITLE, "replaced").empty());
  ASSERT_FALSE(add(WHOLE_TITLE, "appears").empty());
  items.push_back(MakeItem(folder + "/missing/VTS_01_0.IFO", out("failing")));
  const std::string earlier = "an earlier output";
  for (const char* name : {"kept", "replaced"}) ASSERT_TRUE(write_file(out(name), earlier.data(), earlier.size()));

  ExistingOutputsAnswer answer([](ExistingOutputsForm* f) { return f->ReplaceCheckedBtn; }, {out("kept")});
  BatchTargetWriter writer(out("appears"), 90);
  std::vector<_VOB_INFO*> list;
  for (auto& item : items) list.push_back(item.get());
  const BatchResult r = ConvertCheckedItems(nullptr, list);

  EXPECT_EQ(answer.listed, (std::vector<std::vector<std::string>>{{out("kept"), out("replaced")}}));
  EXPECT_TRUE(writer.written);
  EXPECT_TRUE(outcomes.worker_boxes.empty()) << outcomes.worker_boxes[0];
  const auto line = [&](size_t i, const std::string& text) { return list[i]->SourcePath + " -> " + text; };
  ASSERT_EQ(r.lines.size(), 7u);
  EXPECT_EQ(r.lines[0], line(0, out("complete") + ": Convert complete"));
  ExpectTextLike(r.lines[1],
                 line(1, out("cut") + ": Convert complete; the source's data ended at 00:00:0* of 00:00:06"));
  EXPECT_EQ(r.lines[2], line(2, out("zeroed") + ": Convert complete; unreadable data skipped: 60 sectors"));
  EXPECT_EQ(r.lines[3], line(3, out("kept") + ": Skipped: the existing file was kept"));
  EXPECT_EQ(r.lines[4], line(4, out("replaced") + ": Convert complete"));
  EXPECT_EQ(r.lines[5], line(5, out("appears") + ": Convert complete; " + out("appears") +
                                    " appeared during the conversion and was kept, the output was saved as " + folder +
                                    "/appears_1.mpg"));
  ExpectTextLike(r.lines[6], line(6, out("failing") + ": Failed: The title could not be loaded*"));
  // One box: the summary, after the batch.
  ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.boxes[0].text;
  EXPECT_EQ(boxes.boxes[0].caption, "ERROR");
  EXPECT_EQ(boxes.boxes[0].text, "1 of 7 items were not converted.\n" + SummaryLines(r.lines));

  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"appears.mpg", "appears_1.mpg", "complete.mpg", "cut.mpg",
                                                            "kept.mpg", "replaced.mpg", "zeroed.mpg"}));
  ExpectConverted(out("complete"), 180);
  ExpectConverted(out("cut"), -1);
  ExpectConverted(out("zeroed"), -1);
  ExpectConverted(out("replaced"), 180);
  ExpectConverted(folder + "/appears_1.mpg", 180);
  const std::vector<uint8_t> kept = read_file(out("kept")), appeared = read_file(out("appears"));
  EXPECT_EQ(std::string(kept.begin(), kept.end()), earlier);
  EXPECT_EQ(std::string(appeared.begin(), appeared.end()), kOtherFile);
}

// The question on existing outputs: Cancel runs nothing, Keep All skips
// every such item; a Stop over an existing file (Replace All) keeps that
// file without a question (the batch is left alone), and the batch ends with
// a summary that names the item stopped and those not converted.
TEST(Batch, ExistingOutputsAreAskedAboutOnceAndAStopKeepsThem) {
  BoxRecorder boxes;
  BatchOutcomes outcomes;
  const std::string folder = scratch_dir("clipwin_batch_existing");
  const std::string ifo = EndingSourceIfo(WHOLE_TITLE, "");
  ASSERT_FALSE(ifo.empty());
  const std::string first_out = folder + "/first.mpg", second_out = folder + "/second.mpg",
                    third_out = folder + "/third.mpg";
  auto first = MakeItem(ifo, first_out);
  auto second = MakeItem(ifo, second_out);
  auto third = MakeItem(ifo, third_out);
  const std::string earlier = "an earlier output";
  for (const std::string& file : {first_out, second_out}) ASSERT_TRUE(write_file(file, earlier.data(), earlier.size()));
  const auto unchanged = [&](const std::string& file) {
    const std::vector<uint8_t> bytes = read_file(file);
    return std::string(bytes.begin(), bytes.end()) == earlier;
  };

  {
    ExistingOutputsAnswer answer([](ExistingOutputsForm* f) { return f->CancelBtn; });
    const BatchResult r = ConvertCheckedItems(nullptr, {first.get(), second.get(), third.get()});
    EXPECT_EQ(answer.listed, (std::vector<std::vector<std::string>>{{first_out, second_out}}));
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.processed, 0);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"first.mpg", "second.mpg"}));
  }
  {
    ExistingOutputsAnswer answer([](ExistingOutputsForm* f) { return f->KeepAllBtn; });
    const BatchResult r = ConvertCheckedItems(nullptr, {first.get(), second.get()});
    EXPECT_EQ(r.processed, 0);
    EXPECT_EQ(r.skipped, (std::vector<std::string>{ifo + ": " + first_out, ifo + ": " + second_out}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Information");
    EXPECT_EQ(boxes.boxes[0].text, "Converting Done!\n\n" + ifo + " -> " + first_out +
                                       ": Skipped: the existing file was kept\n" + ifo + " -> " + second_out +
                                       ": Skipped: the existing file was kept");
    EXPECT_TRUE(unchanged(first_out));
    EXPECT_TRUE(unchanged(second_out));
  }
  boxes.boxes.clear();
  {
    ExistingOutputsAnswer answer([](ExistingOutputsForm* f) { return f->ReplaceAllBtn; });
    BatchStopper stopper(60, second_out);
    const BatchResult r = ConvertCheckedItems(nullptr, {first.get(), second.get(), third.get()});
    EXPECT_TRUE(stopper.pressed);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.processed, 2);
    EXPECT_TRUE(outcomes.worker_boxes.empty()) << outcomes.worker_boxes[0];
    ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.boxes[0].text;
    EXPECT_EQ(boxes.boxes[0].caption, "Information");
    EXPECT_EQ(boxes.boxes[0].text, "Converting stopped.\n\n" + ifo + " -> " + first_out + ": Convert complete\n" + ifo +
                                       " -> " + second_out + ": Stopped at 00:00:02 of 00:00:06; " + second_out +
                                       " was kept as it was, the part converted was removed\n" + ifo + " -> " +
                                       third_out + ": Not converted: the batch was stopped");
    ExpectConverted(first_out, 180);
    EXPECT_TRUE(unchanged(second_out));
    EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"first.mpg", "second.mpg"}));
  }
}

}  // namespace
