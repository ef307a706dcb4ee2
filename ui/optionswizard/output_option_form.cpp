/*
 * Runs the two-page options dialog that edits a copy of an item's encoder record and its source
 * settings. The constructor copies the caller's record into WorkOptions, builds every widget,
 * registers each under its name in Controls and connects the output page's controls to handlers.
 * Those handlers store each edit into the record as soon as a control is left, clicked or picked,
 * either by name in StoreSpecial or through the binding table in StoreBinding. The input page is
 * read only on Finish. ShowOptions redraws every control from a record and remembers the text each
 * one shows, so that passing through a control stores nothing. A refused value shows a message and
 * puts the focus back. Finish copies the work record back into the item.
 */
#include "ui/optionswizard/output_option_form.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>
#include <cstring>
#include <ctime>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

#include "encoder/parsers.h"
#include "host/hooks.h"
#include "ui/dialogs/modal_result.h"
#include "ui/dialogs/rect_form.h"
#include "ui/items/item_maker.h"
#include "ui/optionswizard/option_lists.h"
#include "ui/services/shell.h"
#include "ui/services/window_host.h"

namespace {

// Window titles for page 0 and page 1, set by OptionPageControlChange.
const char kCaptionInput[] = "DVD Output Wizard - Inputting options";
const char kCaptionOutput[] = "DVD Output Wizard - Outputting options";
const char kErrorCaption[] = "ERROR";
const char kEmptyOutputName[] = "The output filename is empty. Please input the output filename!";

// Sheets of OutputPageControl.
enum : int { kSheetGeneral = 0, kSheetVideo = 1, kSheetAudio = 2 };

// Spin edits without limits of their own take any value the user types; the
// handlers' limits decide what is stored, and say so.
constexpr double kSpinRange = 1e9;

// Roles of the list entries' carried objects.
constexpr int kObjectRole = Qt::UserRole;
// A second data role for list entries: it holds the text a parser reads in place of the shown
// label. For example, the NTSC rate entry carries "30000/1001".
constexpr int kTextRole = Qt::UserRole + 1;

// The pointer travels as an integer in the QVariant; PointerOf reverses this, and an empty variant
// gives 0, so a null pointer.
QVariant Pointer(const void* p) { return QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(p)); }
template <class T>
const T* PointerOf(const QVariant& v) {
  return reinterpret_cast<const T*>(v.value<quintptr>());
}

// The standard colours of the pad colour list, as 0x00BBGGRR.
struct PadColour {
  const char* name;
  int32_t value;
};
// Values are 0x00BBGGRR, so the low byte is red: Red is 0x0000FF and Blue is 0xFF0000.
const PadColour kPadColours[] = {
    {"Black", 0x000000},  {"Maroon", 0x000080},  {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},   {"Purple", 0x800080},  {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},     {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},  {"White", 0xFFFFFF},
};

// Splits 0x00BBGGRR into red, green and blue. For example, Olive 0x008080 gives red 0x80, green
// 0x80 and blue 0.
QIcon Swatch(int32_t bgr) {
  QPixmap pixmap(16, 12);
  pixmap.fill(QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF));
  return QIcon(pixmap);
}

// Splits seconds into hh:mm:ss; for example, 3725 gives "01:02:05". Hours do not wrap at 24.
QString TimeText(int64_t seconds) {
  return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                           static_cast<long long>((seconds / 60) % 60), static_cast<long long>(seconds % 60));
}

// A combo box's list as wide as its widest entry (it may be wider than the
// box), so no entry is cut.
void FitListToEntries(QComboBox* combo) {
  // The view's minimum width becomes the widest entry of column 0 plus the frame on both sides;
  // the closed box keeps its own width.
  QAbstractItemView* view = combo->view();
  view->setMinimumWidth(view->sizeHintForColumn(0) + 2 * view->frameWidth());
}

// A grid of two label/control pairs per line.
class Sheet {
 public:
  // Columns 0 and 2 hold labels and columns 1 and 3 hold controls; only the control columns
  // stretch.
  explicit Sheet(QGridLayout* grid) : grid_(grid) {
    grid_->setColumnStretch(1, 1);
    grid_->setColumnStretch(3, 1);
    grid_->setHorizontalSpacing(6);
    grid_->setVerticalSpacing(3);
  }
  // Fills the left pair and then the right pair of a line, and moves to the next line after the
  // second. A null right leaves the control cell empty.
  void Add(QWidget* left, QWidget* right = nullptr) {
    grid_->addWidget(left, row_, column_ * 2);
    if (right != nullptr) grid_->addWidget(right, row_, column_ * 2 + 1);
    if (++column_ == 2) NextLine();
  }
  // Starts a new line if the current one is half filled; the control spans columns 1 to 3.
  void Wide(QWidget* left, QWidget* right) {
    if (column_ != 0) NextLine();
    grid_->addWidget(left, row_, 0);
    grid_->addWidget(right, row_, 1, 1, 3);
    NextLine();
  }
  // Takes all four columns on a line of its own.
  void Full(QWidget* widget) {
    if (column_ != 0) NextLine();
    grid_->addWidget(widget, row_, 0, 1, 4);
    NextLine();
  }
  // A stretching empty row below the used rows pushes every row to the top of the sheet.
  void End() { grid_->setRowStretch(row_ + 1, 1); }

 private:
  void NextLine() {
    ++row_;
    column_ = 0;
  }
  QGridLayout* grid_;
  int row_ = 0, column_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TSylvoDiscOutputOptionForm::TSylvoDiscOutputOptionForm(QWidget* owner, _ENC_OPTIONS& options, _SOURCE_SETTINGS& source,
                                                       _CONVERT_SETTINGS& convert, const _TITLE_LIST* titles)
    : QDialog(owner), ItemOptions(options), ItemSource(source), ItemConvert(convert), Titles(titles) {
  setObjectName("SylvoDiscOutputOptionForm");
  // The dialog edits WorkOptions only; ItemOptions is written back in FinishBtnClick alone, so
  // Cancel leaves it as it was.
  opt_copy(&WorkOptions, &ItemOptions);
  // The program's boxes: over the wizard, a long file name wrapped whole.
  MessageBox = [](QWidget* parent, const QString& text, const QString& caption) {
    ShowMessageBox(parent, text, caption, MB_OK);
  };
  // ConnectBindings walks Controls, so BuildForm must have registered every control first.
  // FormCreate then fills the lists and shows WorkOptions.
  BuildForm();
  ConnectBindings();
  FormCreate();
}

TSylvoDiscOutputOptionForm::~TSylvoDiscOutputOptionForm() {
  // The children go only in the base class's destructor, after the control
  // table: a focused edit that loses the focus then must not reach a handler.
  Closing = true;
  for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
  // Releases what opt_copy gave WorkOptions in the constructor.
  opt_free_strings(&WorkOptions);
}

// Handlers and FindBinding look a control up by this name, so it must match the binding table's
// Check or Control text exactly.
void TSylvoDiscOutputOptionForm::Register(QWidget* widget, const QString& name) {
  widget->setObjectName(name);
  Controls.insert(name, widget);
}

// Without a title list or its items, the count is 0, so the loops over titles run no times.
int32_t TSylvoDiscOutputOptionForm::TitleCount() const {
  return Titles != nullptr && Titles->Items != nullptr ? Titles->Count : 0;
}

void TSylvoDiscOutputOptionForm::BuildForm() {
  // A title bar without close, minimise or maximise buttons, at a fixed size.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(539, 372);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(6, 6, 6, 6);
  outer->setSpacing(6);
  auto* body = new QHBoxLayout;
  body->setSpacing(6);
  outer->addLayout(body, 1);

  // The decorative picture at the left.
  auto* picture = new QLabel(this);
  picture->setObjectName("PicturePanel");
  picture->setFixedWidth(72);
  // The pixmap starts uninitialised and is covered entirely by the gradient fill.
  QPixmap art(72, 300);
  {
    QPainter p(&art);
    QLinearGradient g(0, 0, 0, 300);
    g.setColorAt(0, QColor(0x1c, 0x3f, 0x8c));
    g.setColorAt(1, QColor(0x6f, 0xa8, 0xdc));
    p.fillRect(art.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 170), 3));
    p.drawEllipse(QPointF(36, 60), 26, 26);
    p.drawEllipse(QPointF(36, 60), 6, 6);
    p.setPen(QColor(255, 255, 255));
    p.setFont(QFont(p.font().family(), 13, QFont::Bold));
    // Moves the origin near the bottom and turns it so the caption reads upward along the strip.
    p.translate(46, 280);
    p.rotate(-90);
    p.drawText(0, 0, "DVD Output");
  }
  picture->setPixmap(art);
  picture->setScaledContents(true);
  body->addWidget(picture);

  OptionPageControl = new QStackedWidget(this);
  OptionPageControl->setObjectName("OptionPageControl");
  // Page 0 reads the source and page 1 sets the output; NextBtnClick, BackBtnClick and FormShow
  // use these indices.
  OptionPageControl->addWidget(BuildInputPage());
  OptionPageControl->addWidget(BuildOutputPage());
  body->addWidget(OptionPageControl, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  BackBtn = new QPushButton("Back", this);
  NextBtn = new QPushButton("Next", this);
  FinishBtn = new QPushButton("Finish", this);
  CancelBtn = new QPushButton("&Cancel", this);
  Register(BackBtn, "BackBtn");
  Register(NextBtn, "NextBtn");
  Register(FinishBtn, "FinishBtn");
  Register(CancelBtn, "CancelBtn");
  for (QPushButton* b : {BackBtn, NextBtn, FinishBtn, CancelBtn}) {
    // Without auto-default, pressing Enter in an edit does not click one of these buttons.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  // A click on Cancel leaves the focused control where it is, so a value
  // being typed is not checked (and perhaps refused) on the way out.
  CancelBtn->setFocusPolicy(Qt::TabFocus);
  outer->addLayout(buttons);
  connect(BackBtn, &QPushButton::clicked, this, &TSylvoDiscOutputOptionForm::BackBtnClick);
  connect(NextBtn, &QPushButton::clicked, this, &TSylvoDiscOutputOptionForm::NextBtnClick);
  connect(FinishBtn, &QPushButton::clicked, this, &TSylvoDiscOutputOptionForm::FinishBtnClick);
  // Cancel closes without storing anything back into the item.
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

QWidget* TSylvoDiscOutputOptionForm::BuildInputPage() {
  auto* page = new QWidget;
  page->setObjectName("ReadParamTabSheet");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  // Each group is a framed, captioned box stacked in the page; the returned grid receives the
  // group's label and control pairs.
  auto group = [&](const char* title) {
    auto* frame = new QFrame(page);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(6, 4, 6, 4);
    v->setSpacing(3);
    auto* caption = new QLabel(QString("<b>%1</b>").arg(title), frame);
    v->addWidget(caption);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->setVerticalSpacing(3);
    v->addLayout(grid);
    layout->addWidget(frame);
    return grid;
  };
  auto combo = [&](const char* name) {
    auto* c = new QComboBox(page);
    Register(c, name);
    return c;
  };
  auto check = [&](const char* name, const char* text) {
    auto* c = new QCheckBox(text, page);
    Register(c, name);
    return c;
  };

  QGridLayout* video = group("Video Parameters");
  video->addWidget(new QLabel("Segments:"), 0, 0);
  video->addWidget(combo("SegmentComboBox"), 0, 1, 1, 3);
  video->addWidget(new QLabel("Camera Angle:"), 1, 0);
  QComboBox* angle = combo("AngleComboBox");
  angle->addItem("All");
  // "All" sits at index 0 and angles 1 to 15 follow, so the index is the angle number;
  // FinishBtnClick stores the index in CameraAngle.
  for (int i = 1; i <= 15; ++i) angle->addItem(QString::number(i));
  video->addWidget(angle, 1, 1);
  video->addWidget(new QLabel("Output Frame Rate:"), 1, 2);
  QComboBox* rate = combo("FrameRateComboBox1");
  // The index of these five rates is what FrameRateIndex and SetItemFrameRate use.
  rate->addItems({"23.976 (NTSC)", "24.0", "25.0  (PAL)", "29.97 (NTSC)", "30.0"});
  // Wide enough for its longest entry, in the box and in its list.
  rate->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  rate->view()->setMinimumWidth(rate->view()->sizeHintForColumn(0) + 2 * rate->view()->frameWidth());
  video->addWidget(rate, 1, 3);

  QGridLayout* audio = group("Audio Parameters");
  audio->addWidget(new QLabel("Track/Language:"), 0, 0);
  audio->addWidget(combo("TrackComboBox"), 0, 1, 1, 3);
  audio->addWidget(new QLabel("Choose Subtitle:"), 1, 0);
  audio->addWidget(combo("SubTitleComboBox"), 1, 1, 1, 3);
  audio->addWidget(new QLabel("Volume:"), 2, 0);
  auto* volume = new QSpinBox(page);
  // The range is wide so that any gain the item holds can be shown.
  volume->setRange(-1000000, 1000000);
  Register(volume, "VolumeSpinEdit2");
  audio->addWidget(volume, 2, 1);
  audio->addWidget(check("DolbyCheckBox", "Dolby surround"), 2, 2, 1, 2);

  QGridLayout* misc = group("Misc");
  misc->addWidget(check("AVSYNCHCheckBox", "Audio / Video synchronisation"), 0, 0, 1, 2);
  misc->addWidget(check("Detect23fpsCheckBox", "Detect Progressive 24Hz"), 1, 0);
  misc->addWidget(check("Force23fpsCheckBox", "Force Progressive 24Hz"), 1, 1);
  layout->addStretch(1);
  // Of the page 0 controls, only these two are connected: the segment list refills the track
  // lists, and the rate changes the output's rate at once. The rest are read on Finish.
  connect(ControlAs<QComboBox>("SegmentComboBox"), &QComboBox::activated, this,
          &TSylvoDiscOutputOptionForm::SegmentComboBoxChange);
  connect(rate, &QComboBox::activated, this, &TSylvoDiscOutputOptionForm::FrameRateComboBox1Change);
  return page;
}

QWidget* TSylvoDiscOutputOptionForm::BuildOutputPage() {
  auto* page = new QWidget;
  page->setObjectName("VidContextTabSheet");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Output Profiles: ", page));
  auto* profiles = new QComboBox(page);
  Register(profiles, "OutputProfileComboBox");
  top->addWidget(profiles, 1);
  layout->addLayout(top);

  OutputPageControl = new QTabWidget(page);
  OutputPageControl->setObjectName("OutputPageControl");
  OutputPageControl->setTabPosition(QTabWidget::South);
  OutputPageControl->setDocumentMode(true);
  OutputPageControl->setUsesScrollButtons(true);
  // Seven tabs share the narrow dialog: keep them compact so all show.
  OutputPageControl->setStyleSheet("QTabBar::tab { padding: 3px 5px; }");
  layout->addWidget(OutputPageControl, 1);

  // Factories; every control is registered under its name.
  auto spin = [&](const char* name, bool is_float) {
    // Every spin edit is a QDoubleSpinBox, including the integer ones, which show no decimals. The
    // ±kSpinRange range lets typed values through to the handlers' limits.
    auto* s = new QDoubleSpinBox;
    s->setDecimals(is_float ? 3 : 0);
    s->setRange(-kSpinRange, kSpinRange);
    // Without keyboard tracking, valueChanged fires only when typing is confirmed, not on each
    // key. This matters for PassSpinEdit, which stores on valueChanged.
    s->setKeyboardTracking(false);
    s->setMinimumWidth(70);
    Register(s, name);
    return s;
  };
  auto check = [&](const char* name, const char* text) {
    auto* c = new QCheckBox(text);
    Register(c, name);
    return c;
  };
  auto edit = [&](const char* name) {
    auto* e = new QLineEdit;
    Register(e, name);
    return e;
  };
  // An edit of four numbers with the rectangle dialog's button inside it.
  auto rect_edit = [&](const char* name) {
    QLineEdit* e = edit(name);
    // The trailing button opens the rectangle dialog for this edit; the action is no widget, so it
    // is not in Controls.
    QAction* button =
        e->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView), QLineEdit::TrailingPosition);
    button->setObjectName(QString::fromLatin1(name) + "Button");
    connect(button, &QAction::triggered, this, [this, e] { RectButtonClick(e); });
    return e;
  };
  auto combo = [&](const char* name, bool editable) {
    auto* c = new QComboBox;
    c->setEditable(editable);
    // NoInsert keeps typed text out of the list, so the entries stay as filled, and the handlers
    // read currentText.
    if (editable) c->setInsertPolicy(QComboBox::NoInsert);
    c->setMinimumContentsLength(6);
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Register(c, name);
    return c;
  };
  auto label = [](const char* text) { return new QLabel(text); };
  auto sheet = [&](const char* title, const char* name) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    auto* grid = new QGridLayout(inner);
    grid->setContentsMargins(4, 4, 4, 4);
    scroll->setWidget(inner);
    OutputPageControl->addTab(scroll, title);
    return Sheet(grid);
  };
  // A value pair: the binding's check box (or a label) and its spin edit.
  auto pair = [&](Sheet& s, const char* text, const char* check_name, const char* spin_name) {
    // The spin edit's decimals come from its binding row; a name without a row gets an integer
    // spin edit. Without a check box name, the left cell is a plain label.
    const _OPTION_BINDING* row = FindBinding(spin_name);
    QWidget* left = check_name != nullptr ? static_cast<QWidget*>(check(check_name, text)) : label(text);
    s.Add(left, spin(spin_name, row != nullptr && row->SpinFloat));
  };

  {
    Sheet s = sheet("Generial", "bsSkinTabSheet1");
    auto* file_row = new QWidget;
    auto* h = new QHBoxLayout(file_row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(edit("OutputVideoFileEdit"), 1);
    auto* go = new QPushButton("Go to folder");
    go->setAutoDefault(false);
    Register(go, "GotoFolderBtn");
    h->addWidget(go);
    s.Wide(label("Output Video File:"), file_row);
    // The format's names are long ("vcd - MPEG-1 Systems / MPEG program
    // stream (VCD)"): its box takes the whole row beside a short label, so
    // the entry of every profile shows whole; its list shows every entry
    // whole, however wide.
    auto* format_row = new QWidget;
    auto* format_line = new QHBoxLayout(format_row);
    format_line->setContentsMargins(0, 0, 0, 0);
    format_line->addWidget(label("Format:"));
    QComboBox* formats = combo("VideoFormatComboBox", false);
    formats->view()->setTextElideMode(Qt::ElideNone);
    format_line->addWidget(formats, 1);
    s.Full(format_row);
    pair(s, "File size limit:", "FSCheckBox", "FSSpinEdit");
    auto* stamp = edit("TimeStampTimeEdit");
    // The mask keeps the hh:mm:ss shape, with a space as the blank character.
    stamp->setInputMask("99:99:99; ");
    stamp->setText("00:00:00");
    s.Add(label("Time stamp:"), stamp);
    s.Add(label("Title:"), edit("TitileEdit"));
    s.Add(label("Author:"), edit("AuthorEdit"));
    s.Add(label("Copyright:"), edit("CopyrightEdit"));
    s.Add(label("Comment:"), edit("CommentEdit"));
    auto* warning = label(
        "<b>Warning:</b> Video/Audio/Codec specific is only provided to the expert. We don't recommend "
        "changing it. because the error may be occured by incorrectly parameters. ");
    warning->setWordWrap(true);
    s.Full(warning);
    s.End();
    connect(go, &QPushButton::clicked, this, &TSylvoDiscOutputOptionForm::GotoFolderBtnClick);
  }
  {
    Sheet s = sheet("Video", "VideoTabSheet");
    s.Add(label("Video Codec:"), combo("VideoCodecComboBox", false));
    s.Add(label("Target:"), combo("TargetComboBox", false));
    s.Add(label("Bitrate:"), combo("BitrateComboBox", true));
    FrameRateComboBox = combo("FrameRateComboBox", true);
    FrameSizeComboBox = combo("FrameSizeComboBox", true);
    s.Add(label("Frame Rate:"), FrameRateComboBox);
    s.Wide(label("Frame Size:"), FrameSizeComboBox);
    pair(s, "Min Bitrate:", "MBCheckBox", "MBSpinEdit");
    pair(s, "Max Bitrate:", "MaxbrCheckBox", "MaxbrSpinEdit");
    pair(s, "Tolerance:", "ToleranceCheckBox", "ToleranceSpinEdit");
    pair(s, "Buffer Size:", "BufSizeCheckBox", "BufSizeSpinEdit");
    s.Add(check("AspectCheckBox", "Aspect:"), edit("AspectEdit"));
    pair(s, "Pass:", nullptr, "PassSpinEdit");
    s.Add(label("Pad:"), rect_edit("PadEdit"));
    s.Add(label("Crop:"), rect_edit("CropEdit"));
    QComboBox* colours = combo("PadColorComboBox", false);
    // addItem puts the BGR value in Qt::UserRole, which is kObjectRole, where StoreSpecial and
    // ShowSpecial read it.
    for (const PadColour& c : kPadColours) colours->addItem(Swatch(c.value), c.name, c.value);
    s.Add(label("Pad Color:"), colours);
    s.Add(check("DVCheckBox", "Disable Video"));
    s.Add(check("SQCheckBox", "Same Quality"));
    s.End();
  }
  {
    Sheet s = sheet("Audio", "AudioTabSheet");
    s.Add(label("Audio Codec:"), combo("AudioComboBox", false));
    s.Add(check("DACheckBox", "Disable Audio"));
    s.Add(label("Bitrate:"), combo("AudioBitrateComboBox", true));
    SampleRateComboBox = combo("SampleRateComboBox", true);
    s.Add(label("Sample Rate:"), SampleRateComboBox);
    s.Add(label("Channels:"), combo("ChannelComboBox", true));
    pair(s, "Volume:", nullptr, "VolumeSpinEdit");
    pair(s, "Quality:", "QualityCheckBox", "QualitySpinEdit");
    s.End();
  }
  {
    Sheet s = sheet("Advance Video", "AdvanceVideoTabSheet");
    s.Add(check("PFCheckBox", "Pixel Format:"), combo("PFComboBox", false));
    s.Add(check("IntraFrameCheckBox", "Intra Frames Only"));
    pair(s, "GOP Size:", "GOPCheckBox", "GOPSpinEdit");
    pair(s, "Squish:", "SquishCheckBox", "SquishSpinEdit");
    pair(s, "Max Q Scale:", nullptr, "MaxScaleSpinEdit");
    pair(s, "Min Q Scale:", nullptr, "MinScaleSpinEdit");
    pair(s, "Q Scale:", nullptr, "ScaleSpinEdit");
    pair(s, "Max Q Diff:", nullptr, "MaxDiffSpinEdit");
    pair(s, "Q Blur:", nullptr, "BlurSpinEdit");
    pair(s, "Q Compress:", nullptr, "CompressionSpinEdit");
    pair(s, "Max Lagrange:", nullptr, "MaxLFSpinEdit");
    pair(s, "Min Lagrange:", nullptr, "MinLFSpinEdit");
    pair(s, "Max MB Q Scale:", nullptr, "MaxMQSSpinEdit");
    pair(s, "Min MB Q Scale:", nullptr, "MinMQSSpinEdit");
    s.End();
  }
  {
    Sheet s = sheet("Codec 1", "Codec1TabSheet");
    pair(s, "Complexity:", nullptr, "ComplexitySpinEdit");
    s.Add(label("Motion Est.:"), combo("MEComboBox", false));
    pair(s, "B Q Factor:", nullptr, "BQFactorSpinEdit");
    pair(s, "I Q Factor:", nullptr, "IQFactorSpinEdit");
    pair(s, "B Q Offset:", nullptr, "BQOffsetSpinEdit");
    pair(s, "I Q Offset:", nullptr, "IQOffsetSpinEdit");
    pair(s, "Intra Bias:", "IBiasCheckBox", "IBiasSpinEdit");
    pair(s, "Inter Bias:", "PBiasCheckBox", "PBiasSpinEdit");
    pair(s, "ME Thresh.:", "METhresholdCheckBox", "METhresholdSpinEdit");
    pair(s, "MB Thresh.:", "MBThresholdCheckBox", "MBThresholdSpinEdit");
    pair(s, "B Frames:", "BFramesCheckBox", "BFramesSpinEdit");
    pair(s, "Pre ME:", "PreMECheckBox", "PreMESpinEdit");
    pair(s, "SC Thresh.:", "SCThresholdCheckBox", "SCThresholdSpinEdit");
    pair(s, "ME Range:", "MERangeCheckBox", "MERangeSpinEdit");
    s.Add(check("DeinterlaceCheckBox", "Deinterlace"));
    s.Add(check("CalcPSNRCheckBox", "Calculate PSNR"));
    s.Wide(label("RC Equation:"), edit("RCEQEdit"));
    s.Wide(check("RCOverrideCheckBox", "RC Override:"), edit("RCOverrideEdit"));
    s.Wide(check("IntrMaxtrixCheckBox", "Intra Matrix:"), edit("IntrMaxtrixEdit"));
    s.Wide(check("InterMatrixCheckBox", "Inter Matrix:"), edit("InterMatrixEdit"));
    s.End();
  }
  {
    Sheet s = sheet("Codec 2", "Codec2TabSheet");
    pair(s, "DC Precision:", nullptr, "DCSpinEdit");
    pair(s, "ME Penalty:", nullptr, "MEPCSpinEdit");
    pair(s, "Skip Thresh.:", "SkipThresholdCheckBox", "SkipThresholdSpinEdit");
    pair(s, "Skip Factor:", "SkipFactorCheckBox", "SkipFactorSpinEdit");
    pair(s, "Skip Exp.:", "SkipExpCheckBox", "SkipExpSpinEdit");
    s.Add(check("GPTSCheckBox", "Generate PTS"));
    auto* flags = new QWidget;
    auto* grid = new QGridLayout(flags);
    grid->setContentsMargins(0, 4, 0, 0);
    grid->setVerticalSpacing(2);
    int n = 0;
    for (const _OPTION_BINDING& row : OptionBindings()) {
      if (row.Kind != _BIND_KIND::CodecFlag || std::strcmp(row.CodecOption, "vlc") == 0 ||
          std::strcmp(row.CodecOption, "ac") == 0)
        continue;
      grid->addWidget(check(row.Check, row.CodecOption), n / 4, n % 4);
      ++n;
    }
    s.Full(flags);
    s.End();
  }
  {
    Sheet s = sheet("Codec 3", "Codec3TabSheet");
    // Each CodecValue row becomes a check box and spin edit pair under the row's own names,
    // labelled with the codec option name.
    for (const _OPTION_BINDING& row : OptionBindings())
      if (row.Kind == _BIND_KIND::CodecValue) pair(s, row.CodecOption, row.Check, row.Control);
    // vlc and ac are left out of the Codec 2 grid and get their boxes here.
    s.Add(check("VLCCheckBox", "vlc"));
    s.Add(check("ACCheckBox", "ac"));
    s.End();
  }
  return page;
}

// Each control's signal runs its handler: check boxes on a click, value
// controls when they are left, lists when the user picks an entry.
void TSylvoDiscOutputOptionForm::ConnectBindings() {
  // Push buttons match none of the branches below, so they get no binding handler.
  for (auto it = Controls.constBegin(); it != Controls.constEnd(); ++it) {
    QWidget* w = it.value();
    const QString& name = it.key();
    // Page 0 controls are connected, if at all, in BuildInputPage.
    if (OptionPageControl->widget(0)->isAncestorOf(w)) continue;  // page 0 stores only on Finish
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
      // toggled fires on user clicks and also on setChecked, but only when the state actually
      // changes.
      connect(box, &QCheckBox::toggled, this, [this, box] { CheckClick(box); });
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(w)) {
      // The pass number is stored as it changes (its box holds only 1 and 2,
      // so leaving it stores nothing: an untouched pass 0 stays 0).
      if (name == "PassSpinEdit")
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this, spin] { StoreControl(spin); });
      else connect(spin, &QDoubleSpinBox::editingFinished, this, [this, spin] { ControlExit(spin); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      connect(edit, &QLineEdit::editingFinished, this, [this, edit] { ControlExit(edit); });
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      if (name == "OutputProfileComboBox") {
        connect(combo, &QComboBox::activated, this, &TSylvoDiscOutputOptionForm::OutputProfileComboBoxChange);
      } else if (name == "TargetComboBox") {
        connect(combo, &QComboBox::activated, this, &TSylvoDiscOutputOptionForm::TargetComboBoxChange);
      } else {
        // activated covers a pick from the list. An editable list also stores when its edit is
        // left, through ControlExit, so a typed value is compared with what was shown first.
        connect(combo, &QComboBox::activated, this, [this, combo] { StoreControl(combo); });
        if (combo->lineEdit() != nullptr)
          connect(combo->lineEdit(), &QLineEdit::editingFinished, this, [this, combo] { ControlExit(combo); });
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Lists

void TSylvoDiscOutputOptionForm::FillProfileList() {
  // Walks the profile table up to the entry with a null Name. Each entry carries a pointer to its
  // profile, which SelectedProfile and ShowOptions read back.
  QComboBox* list = ControlAs<QComboBox>("OutputProfileComboBox");
  list->clear();
  for (const _OUTPUT_PROFILE* p = opt_output_profiles; p->Name != nullptr; ++p)
    list->addItem(QString::asprintf("%s (*.%s)", p->Name, p->Extension), Pointer(p));
  if (list->count() > 0) list->setCurrentIndex(0);
}

void TSylvoDiscOutputOptionForm::FillTargetList() {
  QComboBox* formats = ControlAs<QComboBox>("VideoFormatComboBox");
  formats->clear();
  for (const AVOutputFormat* muxer : AllMuxersByName()) {
    // The walk starts after "000".
    if (std::strcmp(muxer->name, "000") <= 0) continue;
    formats->addItem(QString::asprintf("%s - %s", muxer->name, muxer->long_name ? muxer->long_name : ""),
                     Pointer(muxer));
  }
  FitListToEntries(formats);
  // Before any profile is shown, all twelve targets are listed and both codec lists are empty.
  QComboBox* targets = ControlAs<QComboBox>("TargetComboBox");
  targets->clear();
  targets->addItems({"pal-vcd", "ntsc-vcd", "film-vcd", "pal-svcd", "ntsc-svcd", "film-svcd", "pal-dvd", "ntsc-dvd",
                     "film-dvd", "pal-dv", "ntsc-dv", "film-dv"});
  ControlAs<QComboBox>("VideoCodecComboBox")->clear();
  ControlAs<QComboBox>("AudioComboBox")->clear();
}

// Refills every list on the output page for one filler. Clearing first lets ShowOptions call this
// again for each record without piling up entries.
void TSylvoDiscOutputOptionForm::FillPage(_PROFILE_PAGES filler) {
  const _PAGE_LISTS& lists = PageLists(filler);
  QComboBox* formats = ControlAs<QComboBox>("VideoFormatComboBox");
  formats->clear();
  for (const AVOutputFormat* muxer : lists.Formats)
    formats->addItem(QString::asprintf("%s - %s", muxer->name, muxer->long_name ? muxer->long_name : ""),
                     Pointer(muxer));
  FitListToEntries(formats);

  QComboBox* targets = ControlAs<QComboBox>("TargetComboBox");
  targets->clear();
  // VCD gets three targets and MPEG-2 six. AVI and MP3 get none and a disabled box;
  // ShowProfilePages enables the box again before each fill.
  if (filler == PROFILE_PAGES_VCD) targets->addItems({"pal-vcd", "ntsc-vcd", "film-vcd"});
  if (filler == PROFILE_PAGES_MPEG2)
    targets->addItems({"pal-svcd", "ntsc-svcd", "film-svcd", "pal-dvd", "ntsc-dvd", "film-dvd"});
  if (filler == PROFILE_PAGES_AVI || filler == PROFILE_PAGES_MP3) {
    targets->setVisible(true);
    targets->setEnabled(false);
  }

  QComboBox* video = ControlAs<QComboBox>("VideoCodecComboBox");
  video->clear();
  // The text is the encoder's name, and the entry carries the encoder itself, read back by
  // StoreSpecial and matched by id in ShowSpecial.
  for (const AVCodec* codec : lists.VideoCodecs) video->addItem(codec->name, Pointer(codec));

  QComboBox* bitrate = ControlAs<QComboBox>("BitrateComboBox");
  bitrate->clear();
  bitrate->addItems({"1150", "2040", "6000"});

  FrameRateComboBox->clear();
  // kObjectRole holds the rate as a double, for ShowFrameRate's exact match. kTextRole holds the
  // fraction that opt_set_frame_rate parses, so picking "29.97 - NTSC" stores exactly 30000/1001
  // rather than the rounded label.
  FrameRateComboBox->addItem("25 - PAL", 25.0);
  FrameRateComboBox->setItemData(0, "25", kTextRole);
  FrameRateComboBox->addItem(QString::asprintf("%.2f - NTSC", 30000.0 / 1001), 30000.0 / 1001);
  FrameRateComboBox->setItemData(1, "30000/1001", kTextRole);
  FrameRateComboBox->addItem(QString::asprintf("%.2f - FILM", 24000.0 / 1001), 24000.0 / 1001);
  FrameRateComboBox->setItemData(2, "24000/1001", kTextRole);

  FrameSizeComboBox->clear();
  const char* const sizes[][2] = {
      {"352x288 - VCD compliant PAL", "352x288"},
      {"352x240 - VCD compliant NTSC", "352x240"},
      {"480x576 - SVCD compliant PAL", "480x576"},
      {"480x480 - SVCD compliant NTSC", "480x480"},
      {"720x576 - DVD compliant PAL", "720x576"},
      {"720x480 - DVD compliant NTSC", "720x480"},
      {"768x576 - square pixel PAL", "spal"},
      {"640x480 - square pixel NTSC", "sntsc"},
      {"352x240 - FILM", "film"},
      {"352x240 - NTSC FILM", "ntsc-film"},
      {"128x96 - sqcif", "sqcif"},
      {"176x144 - qcif", "qcif"},
      {"352x288 - cif", "cif"},
      {"704x576 - 4cif", "4cif"},
  };
  // Each entry carries its size text in kObjectRole. StoreSpecial parses it with
  // opt_set_frame_size, and ShowSpecial with av_parse_video_size.
  for (const auto& s : sizes) FrameSizeComboBox->addItem(s[0], QString(s[1]));

  QComboBox* audio = ControlAs<QComboBox>("AudioComboBox");
  audio->clear();
  for (const AVCodec* codec : lists.AudioCodecs) audio->addItem(codec->name, Pointer(codec));

  QComboBox* audio_bitrate = ControlAs<QComboBox>("AudioBitrateComboBox");
  audio_bitrate->clear();
  audio_bitrate->addItems({"32", "40", "48", "56", "64", "80", "96", "112", "128", "160", "192", "224", "256", "320"});
  // 448 is offered on every page except VCD.
  if (filler != PROFILE_PAGES_VCD) audio_bitrate->addItem("448");

  SampleRateComboBox->clear();
  SampleRateComboBox->addItems({"22500", "32000", "44100", "48000", "96000"});

  QComboBox* channels = ControlAs<QComboBox>("ChannelComboBox");
  channels->clear();
  channels->addItem("1 (Mono)", 1);
  channels->addItem("2 (Stereo)", 2);
  // The 5.1 entry carries 5. ShowBinding picks the entry carrying the record's channel count, and
  // a count that no entry carries selects nothing.
  channels->addItem("5.1 (5.1)", 5);

  // The codec library now numbers the full-range format 12; the record keeps
  // the format's name, so the number only links entry and name.
  QComboBox* formats_pf = ControlAs<QComboBox>("PFComboBox");
  formats_pf->clear();
  // The entry carries the pixel format number, which StoreSpecial turns back into a name with
  // av_get_pix_fmt_name.
  formats_pf->addItem("yuv420p", static_cast<int>(AV_PIX_FMT_YUV420P));
  formats_pf->addItem("yuvj420p", static_cast<int>(AV_PIX_FMT_YUVJ420P));

  QComboBox* me = ControlAs<QComboBox>("MEComboBox");
  me->clear();
  // StoreSpecial stores index + 1 as me_method, so "zero" is 1 and "x1" is 6.
  me->addItems({"zero", "full", "log", "phods", "epzs", "x1"});

  // On MP3 pages, Disable Video is forced on and locked; ShowProfilePages unlocks it before the
  // next fill.
  if (filler == PROFILE_PAGES_MP3) {
    QCheckBox* dv = ControlAs<QCheckBox>("DVCheckBox");
    dv->setChecked(true);
    dv->setEnabled(false);
  }
}

// The target box and the Disable Video box are reset each time, so an AVI or MP3 page's locking
// does not carry over. A null profile only resets them.
void TSylvoDiscOutputOptionForm::ShowProfilePages(const _OUTPUT_PROFILE* profile) {
  QComboBox* targets = ControlAs<QComboBox>("TargetComboBox");
  targets->setVisible(true);
  targets->setEnabled(true);
  ControlAs<QCheckBox>("DVCheckBox")->setEnabled(true);
  if (profile == nullptr) return;
  FillPage(profile->PageFiller);
}

// With nothing picked, or an entry without a pointer, this falls back to the first profile in the
// table.
const _OUTPUT_PROFILE* TSylvoDiscOutputOptionForm::SelectedProfile() const {
  QComboBox* list = ControlAs<QComboBox>("OutputProfileComboBox");
  const int index = list->currentIndex();
  const _OUTPUT_PROFILE* p = index >= 0 ? PointerOf<_OUTPUT_PROFILE>(list->itemData(index)) : nullptr;
  return p != nullptr ? p : &opt_output_profiles[0];
}

void TSylvoDiscOutputOptionForm::OutputProfileComboBoxChange() {
  const _OUTPUT_PROFILE* profile = SelectedProfile();
  _ENC_OPTIONS* opt = Options();
  if (opt == nullptr) return;
  // A non-zero result means the profile was refused; the record's own profile name then decides
  // what ShowOptions selects again.
  if (opt_apply_profile(profile, opt) != 0) {
    // The profile's output name would not fit: refused, and the list shows
    // the record's own profile again.
    Refuse(ControlAs<QComboBox>("OutputProfileComboBox"), QString::fromUtf8(opt->error_text));
    ShowOptions(opt);
    return;
  }
  ShowProfilePages(profile);
  ShowOptions(opt);
}

void TSylvoDiscOutputOptionForm::TargetComboBoxChange() {
  _ENC_OPTIONS* opt = Options();
  QComboBox* targets = ControlAs<QComboBox>("TargetComboBox");
  if (opt == nullptr || targets->currentIndex() < 0) return;
  // After the target is applied, the whole record is shown again, so every control reflects what
  // the target set.
  opt_set_target(opt, targets->currentText().toUtf8().constData());
  ShowOptions(opt);
}

// ---------------------------------------------------------------------------
// Page 0, navigation, show and finish

void TSylvoDiscOutputOptionForm::FormCreate() {
  FillProfileList();
  FillTargetList();
  Control("FSSpinEdit")->setToolTip("Stop writing the output file at this size (bytes)");
  // These ranges replace ±kSpinRange for these four spin edits; Pass is limited to 1 and 2.
  SetSpinRange("MaxMQSSpinEdit", 1, 277);
  SetSpinRange("MinMQSSpinEdit", 1, 277);
  SetSpinRange("BFramesSpinEdit", 0, 8);
  SetSpinRange("PassSpinEdit", 1, 2);
  BackBtn->setEnabled(false);
  NextBtn->setEnabled(true);
  OptionPageControl->setCurrentIndex(0);

  QComboBox* segments = ControlAs<QComboBox>("SegmentComboBox");
  segments->clear();
  for (int32_t i = 0; i < TitleCount(); ++i) {
    const char* caption = Titles->Items[i].Caption;
    // Each segment entry carries its title index.
    segments->addItem(caption != nullptr ? QString::fromUtf8(caption) : QString(), i);
  }
  // Written at once: the item must never name a title it does not have.
  if (ItemSource.TitleIndex >= TitleCount() || ItemSource.TitleIndex < 0) ItemSource.TitleIndex = 0;
  FillSegmentLists(ItemSource.TitleIndex);
  // With no titles, index 0 is past the end, so nothing is selected.
  segments->setCurrentIndex(ItemSource.TitleIndex < segments->count() ? ItemSource.TitleIndex : -1);
  QComboBox* angle = ControlAs<QComboBox>("AngleComboBox");
  angle->setCurrentIndex(ItemSource.CameraAngle >= 0 && ItemSource.CameraAngle < angle->count() ? ItemSource.CameraAngle
                                                                                                : -1);

  ControlAs<QCheckBox>("Detect23fpsCheckBox")->setChecked(ItemSource.Detect24Hz != 0);
  ControlAs<QCheckBox>("Force23fpsCheckBox")->setChecked(ItemSource.Force24Hz != 0);
  ControlAs<QSpinBox>("VolumeSpinEdit2")->setValue(static_cast<int>(ItemSource.AudioGain));
  // ShownGain keeps the whole number the box shows. For example, a stored gain of 2.5 shows as 2,
  // and FinishBtnClick writes the gain only if the box no longer shows 2.
  ShownGain = ControlAs<QSpinBox>("VolumeSpinEdit2")->value();
  QComboBox* rate = ControlAs<QComboBox>("FrameRateComboBox1");
  rate->setCurrentIndex(
      ItemSource.FrameRateIndex >= 0 && ItemSource.FrameRateIndex < rate->count() ? ItemSource.FrameRateIndex : -1);
  ControlAs<QCheckBox>("DolbyCheckBox")->setChecked(ItemSource.SurroundDownmix != 0);
  ControlAs<QCheckBox>("AVSYNCHCheckBox")->setChecked(ItemSource.AvSync != 0);
  OptionPageControlChange();

  // ShowOptions clears CurrentOptions while it runs and sets it back to WorkOptions at its end.
  CurrentOptions = &WorkOptions;
  ShowOptions(&WorkOptions);
  OutputPageControl->setCurrentIndex(kSheetGeneral);
}

// Refills the track and subtitle lists for one title. An out-of-range title leaves the tracks
// empty and only "None" in the subtitles, with nothing selected.
void TSylvoDiscOutputOptionForm::FillSegmentLists(int32_t title) {
  QComboBox* tracks = ControlAs<QComboBox>("TrackComboBox");
  QComboBox* subtitles = ControlAs<QComboBox>("SubTitleComboBox");
  tracks->clear();
  subtitles->clear();
  // "None" carries 0 and subpicture k carries k + 1, so a subtitle's list index equals its
  // SubtitleTrack number, with 0 meaning none.
  subtitles->addItem("None", 0);
  subtitles->setCurrentIndex(-1);
  if (title < 0 || title >= TitleCount()) return;
  const _TITLE_INFO& info = Titles->Items[title];
  // The count is clamped to 0..32; for example, 40 lists 32 tracks and -1 lists none.
  const int32_t audio_count = std::min<int32_t>(std::max<int32_t>(info.AudioCount, 0), 32);
  for (int32_t k = 0; k < audio_count; ++k)
    tracks->addItem(info.AudioCaption[k] != nullptr ? QString::fromUtf8(info.AudioCaption[k]) : QString(), k);
  tracks->setCurrentIndex(ItemSource.AudioTrack >= 0 && ItemSource.AudioTrack < tracks->count() ? ItemSource.AudioTrack
                                                                                                : -1);
  const int32_t sub_count = std::min<int32_t>(std::max<int32_t>(info.SubpictureCount, 0), 32);
  for (int32_t k = 0; k < sub_count; ++k)
    subtitles->addItem(info.SubpictureCaption[k] != nullptr ? QString::fromUtf8(info.SubpictureCaption[k]) : QString(),
                       k + 1);
  subtitles->setCurrentIndex(
      ItemSource.SubtitleTrack >= 0 && ItemSource.SubtitleTrack < subtitles->count() ? ItemSource.SubtitleTrack : -1);
}

// Only the lists change here; TitleIndex itself is written on Finish.
void TSylvoDiscOutputOptionForm::SegmentComboBoxChange() {
  const int index = ControlAs<QComboBox>("SegmentComboBox")->currentIndex();
  if (index >= 0 && index < TitleCount()) FillSegmentLists(index);
}

void TSylvoDiscOutputOptionForm::FrameRateComboBox1Change() {
  _ENC_OPTIONS* opt = Options();
  const int index = ControlAs<QComboBox>("FrameRateComboBox1")->currentIndex();
  // Refusing and Closing keep a pick made while a message box is open, or while the dialog closes,
  // from changing the record.
  if (opt == nullptr || index < 0 || Refusing || Closing) return;
  SetItemFrameRate(nullptr, opt, index);
  ShowFrameRate(*opt);
  ShowTarget(*opt);
  // The output rate box and the target now show what the record holds, so leaving them does not
  // store that again.
  NoteDisplayed(FrameRateComboBox);
  NoteDisplayed(Control("TargetComboBox"));
}

void TSylvoDiscOutputOptionForm::OptionPageControlChange() {
  const int page = OptionPageControl->currentIndex();
  if (page == 0) setWindowTitle(kCaptionInput);
  if (page == 1) setWindowTitle(kCaptionOutput);
}

void TSylvoDiscOutputOptionForm::NextBtnClick() {
  if (OptionPageControl->currentIndex() == 1) return;
  OptionPageControl->setCurrentIndex(1);
  NextBtn->setEnabled(false);
  BackBtn->setEnabled(true);
  OptionPageControlChange();
}

void TSylvoDiscOutputOptionForm::BackBtnClick() {
  if (OptionPageControl->currentIndex() == 0) return;
  OptionPageControl->setCurrentIndex(0);
  BackBtn->setEnabled(false);
  NextBtn->setEnabled(true);
  OptionPageControlChange();
}

// done sets Closing; clearing it here lets handlers run again if the dialog is shown a second
// time.
void TSylvoDiscOutputOptionForm::showEvent(QShowEvent* event) {
  Closing = false;
  QDialog::showEvent(event);
  FormShow();
}

// When a FocusControl was set before showing, the sheet holding it comes to the front: Video for
// the size and rate boxes, Audio for the sample rate. Clearing it means this happens only on the
// next show.
void TSylvoDiscOutputOptionForm::FormShow() {
  if (FocusControl == nullptr || !isVisible()) return;
  if (FocusControl == FrameSizeComboBox || FocusControl == FrameRateComboBox) {
    OptionPageControl->setCurrentIndex(1);
    OutputPageControl->setCurrentIndex(kSheetVideo);
  } else if (FocusControl == SampleRateComboBox) {
    OptionPageControl->setCurrentIndex(1);
    OutputPageControl->setCurrentIndex(kSheetAudio);
  }
  OptionPageControlChange();
  FocusControl->setFocus();
  if (OptionPageControl->currentIndex() == 1) NextBtn->setEnabled(false);
  BackBtn->setEnabled(true);
  FocusControl = nullptr;
}

// 1 when accepted, 2 for any other ending, such as Cancel.
int TSylvoDiscOutputOptionForm::ShowModal() { return exec() == QDialog::Accepted ? 1 : 2; }

void TSylvoDiscOutputOptionForm::done(int result) {
  // Set before the base call, so the editingFinished fired by a focused control losing its focus
  // while the dialog closes stores nothing.
  Closing = true;
  QDialog::done(result);
}

void TSylvoDiscOutputOptionForm::FinishBtnClick() {
  _ENC_OPTIONS* opt = Options();
  if (opt != nullptr && opt->output_file[0] == '\0') {
    QWidget* edit = Control("OutputVideoFileEdit");
    // Refusing stays set while the box is open, so the focus moving to the box triggers no
    // handler.
    Refusing = true;
    MessageBox(this, kEmptyOutputName, kErrorCaption);
    Refusing = false;
    edit->setFocus();
    return;
  }
  auto index = [this](const char* name) { return ControlAs<QComboBox>(name)->currentIndex(); };
  // Each page 0 list is written back only when it has a selection; otherwise the item keeps its
  // value.
  if (index("SegmentComboBox") >= 0) ItemSource.TitleIndex = index("SegmentComboBox");
  if (index("AngleComboBox") >= 0) ItemSource.CameraAngle = index("AngleComboBox");
  // A rate picked on the first page is the output's too; else the engine
  // follows the output's rate (its profile or the video sheet's box).
  const int rate = index("FrameRateComboBox1");
  // SetItemFrameRate writes WorkOptions before the copy below, so the rate reaches the item's
  // record too.
  if (rate >= 0 && rate != ItemSource.FrameRateIndex) SetItemFrameRate(&ItemSource, &WorkOptions, rate);
  else FollowOutputRate(&ItemSource, WorkOptions);
  if (index("TrackComboBox") >= 0) ItemSource.AudioTrack = index("TrackComboBox");
  ItemSource.Detect24Hz = ControlAs<QCheckBox>("Detect23fpsCheckBox")->isChecked() ? 1 : 0;
  ItemSource.Force24Hz = ControlAs<QCheckBox>("Force23fpsCheckBox")->isChecked() ? 1 : 0;
  ItemSource.SurroundDownmix = ControlAs<QCheckBox>("DolbyCheckBox")->isChecked() ? 1 : 0;
  // The box holds whole numbers: a gain the user left alone keeps its fraction.
  const int gain = ControlAs<QSpinBox>("VolumeSpinEdit2")->value();
  if (gain != ShownGain) ItemSource.AudioGain = gain;
  ItemSource.AvSync = ControlAs<QCheckBox>("AVSYNCHCheckBox")->isChecked() ? 1 : 0;
  if (index("SubTitleComboBox") >= 0) ItemSource.SubtitleTrack = index("SubTitleComboBox");

  // The item's record is emptied and then replaced by the work record; ItemConvert takes its frame
  // size from the result.
  opt_free_strings(&ItemOptions);
  opt_copy(&ItemOptions, &WorkOptions);
  ItemConvert.FrameWidth = ItemOptions.frame_width;
  ItemConvert.FrameHeight = ItemOptions.frame_height;
  accept();
}

void TSylvoDiscOutputOptionForm::GotoFolderBtnClick() {
  _ENC_OPTIONS* opt = Options();
  // Nothing happens while the output name is empty.
  if (opt == nullptr || opt->output_file[0] == '\0') return;
  // Opens only an existing folder, never a program.
  GoToOutputFolder(QString::fromUtf8(opt->output_file), this);
}

// ---------------------------------------------------------------------------
// Handlers

namespace {

// Check boxes that switch a control outside the binding table.
const char* const kSpecialPairs[][2] = {
    {"AspectCheckBox", "AspectEdit"},
    {"RCOverrideCheckBox", "RCOverrideEdit"},
    {"IntrMaxtrixCheckBox", "IntrMaxtrixEdit"},
    {"InterMatrixCheckBox", "InterMatrixEdit"},
    {"PFCheckBox", "PFComboBox"},
};

}  // namespace

// Callers compare Refusals before and after a store to learn whether it was refused. Refusing
// blocks the handlers that the focus moving to the box would fire, and the focus then returns to
// the refused control.
void TSylvoDiscOutputOptionForm::Refuse(QWidget* control, const QString& text) {
  ++Refusals;
  Refusing = true;
  MessageBox(this, text, kErrorCaption);
  Refusing = false;
  control->setFocus();
}

void TSylvoDiscOutputOptionForm::CheckClick(QCheckBox* box) {
  if (box == nullptr) return;
  const QByteArray name = box->objectName().toUtf8();
  // For a special pair, the control is enabled or disabled and then stored. StoreSpecial reads the
  // box state, so unchecking clears the control's field.
  for (const auto& pair : kSpecialPairs) {
    if (name == pair[0]) {
      QWidget* control = Control(pair[1]);
      control->setEnabled(box->isChecked());
      StoreControl(control);
      return;
    }
  }
  const _OPTION_BINDING* row = FindBinding(name.constData());
  if (row == nullptr) return;
  // The control's enabled state follows the box even while no record is active, for example while
  // ShowOptions runs.
  if (row->Control != nullptr) Control(row->Control)->setEnabled(box->isChecked());
  _ENC_OPTIONS* opt = Options();
  if (opt == nullptr || Refusing || Closing) return;
  const int refusals = Refusals;
  StoreBinding(*row, opt);
  // The value is noted only after a successful store, so leaving the control next time compares
  // against what was stored.
  if (Refusals == refusals && row->Control != nullptr) NoteDisplayed(Control(row->Control));
}

void TSylvoDiscOutputOptionForm::ControlExit(QWidget* control) {
  if (control == nullptr || Options() == nullptr || Refusing || Closing) return;
  // Passing through is not an edit: what the record gave the control goes
  // back unstored and unchecked (an untouched 0 where the handler asks for
  // 0.01 or more, a rate shown rounded, a time shown as a time of day).
  const auto shown = ShownValues.constFind(control);
  // A control never noted has no entry, so leaving it always stores.
  if (shown != ShownValues.constEnd() && *shown == Displayed(control)) return;
  StoreControl(control);
}

bool TSylvoDiscOutputOptionForm::StoreControl(QWidget* control) {
  _ENC_OPTIONS* opt = Options();
  if (control == nullptr || opt == nullptr || Refusing || Closing) return false;
  const int refusals = Refusals;
  // Names StoreSpecial knows are handled there; every other name goes through its binding row, and
  // a name with neither stores nothing.
  if (!StoreSpecial(control, opt)) {
    const _OPTION_BINDING* row = FindBinding(control->objectName().toUtf8().constData());
    if (row != nullptr) StoreBinding(*row, opt);
  }
  if (Refusals != refusals) return false;
  NoteDisplayed(control);
  // A change to the output rate also moves the first page's rate to the matching engine rate.
  if (control == FrameRateComboBox)
    ControlAs<QComboBox>("FrameRateComboBox1")->setCurrentIndex(EngineRateIndexFor(*opt));
  return true;
}

QString TSylvoDiscOutputOptionForm::Displayed(QWidget* control) {
  // 17 significant digits keep two different doubles from giving the same text.
  if (auto* spin = qobject_cast<QDoubleSpinBox*>(control)) return QString::number(spin->value(), 'g', 17);
  if (auto* spin = qobject_cast<QSpinBox*>(control)) return QString::number(spin->value());
  if (auto* combo = qobject_cast<QComboBox*>(control))
    return QString::number(combo->currentIndex()) + QLatin1Char('\n') + combo->currentText();
  if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
  return QString();
}

void TSylvoDiscOutputOptionForm::NoteDisplayed(QWidget* control) {
  // Check boxes are not noted; they act on each toggle instead.
  if (control != nullptr && qobject_cast<QCheckBox*>(control) == nullptr)
    ShownValues.insert(control, Displayed(control));
}

void TSylvoDiscOutputOptionForm::NoteAllDisplayed() {
  for (QWidget* control : std::as_const(Controls)) NoteDisplayed(control);
}

void TSylvoDiscOutputOptionForm::SetSpinRange(const char* name, double low, double high) {
  auto* spin = ControlAs<QDoubleSpinBox>(name);
  if (spin == nullptr) return;
  spin->setRange(low, high);
  spin->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
}

void TSylvoDiscOutputOptionForm::StoreBinding(const _OPTION_BINDING& row, _ENC_OPTIONS* opt) {
  // A row without a check box counts as checked. For Flag and CodecFlag rows, the check box itself
  // stands in as the control.
  const bool checked = row.Check == nullptr || ControlAs<QCheckBox>(row.Check)->isChecked();
  QWidget* control = row.Control != nullptr ? Control(row.Control) : Control(row.Check);
  double value = 0;
  // A NumberText row reads the leading number of the list's text; for example, "44100 Hz" gives
  // 44100. Other rows read a spin edit, and rows with only a check box pass 0.
  if (row.Kind == _BIND_KIND::NumberText)
    value =
        static_cast<double>(BindLeadingNumber(qobject_cast<QComboBox*>(control)->currentText().toUtf8().constData()));
  else if (auto* spin = qobject_cast<QDoubleSpinBox*>(control)) value = spin->value();
  std::string message;
  if (!BindStore(row, opt, checked, value, &message)) {
    // A refused pass goes back to 1 with signals blocked, so the valueChanged connection does not
    // store it again before the message.
    if (row.Control != nullptr && std::strcmp(row.Control, "PassSpinEdit") == 0) {
      auto* spin = qobject_cast<QDoubleSpinBox*>(control);
      const QSignalBlocker block(spin);
      spin->setValue(1);
    }
    Refuse(control, QString::fromUtf8(message.c_str()));
    return;
  }
  // These two lists show the number they stored.
  if (row.IntField == &_ENC_OPTIONS::audio_sample_rate || row.IntField == &_ENC_OPTIONS::audio_channels)
    qobject_cast<QComboBox*>(control)->setEditText(QString::number(opt->*row.IntField));
}

// Returns false for a name it does not handle, so StoreControl falls back to the binding table.
bool TSylvoDiscOutputOptionForm::StoreSpecial(QWidget* control, _ENC_OPTIONS* opt) {
  const QString name = control->objectName();
  auto* combo = qobject_cast<QComboBox*>(control);
  auto* edit = qobject_cast<QLineEdit*>(control);
  const QByteArray text = edit != nullptr    ? edit->text().toUtf8()
                          : combo != nullptr ? combo->currentText().toUtf8()
                                             : QByteArray();
  auto checked = [this](const char* box) { return ControlAs<QCheckBox>(box)->isChecked(); };
  // A parser's refusal: the record keeps what it had and the error is shown.
  auto parsed = [&](auto&& parse) {
    // The whole record is saved before parsing, and on an error it is restored. Because the
    // restore also brings back the old error fields, the flag and text are written again
    // afterwards.
    _ENC_OPTIONS before;
    opt_copy(&before, opt);
    opt_clear_error(opt);
    parse();
    if (opt->error_flag == 0) return true;
    const QString message = QString::fromUtf8(opt->error_text);
    opt_assign(opt, &before);
    opt->error_flag = 1;
    std::snprintf(opt->error_text, sizeof opt->error_text, "%s", message.toUtf8().constData());
    Refuse(control, message);
    return false;
  };
  // The text of an entry stands for what the entry carries.
  auto carried = [&](int role) {
    const int i = combo->currentIndex();
    if (i >= 0 && combo->currentText() == combo->itemText(i)) return combo->itemData(i, role).toString().toUtf8();
    return text;
  };

  if (name == "OutputVideoFileEdit") {
    if (opt_set_output_file(opt, text.constData()) != 0) Refuse(control, QString::fromUtf8(opt->error_text));
  } else if (name == "VideoFormatComboBox") {
    if (combo->currentIndex() >= 0) opt->out_format = PointerOf<AVOutputFormat>(combo->currentData(kObjectRole));
  } else if (name == "TimeStampTimeEdit") {
    opt_set_timestamp(opt, text.constData());
  } else if (name == "TitileEdit") {
    opt->title = text.toStdString();
  } else if (name == "AuthorEdit") {
    opt->author = text.toStdString();
  } else if (name == "CopyrightEdit") {
    opt->copyright = text.toStdString();
  } else if (name == "CommentEdit") {
    opt->comment = text.toStdString();
  } else if (name == "VideoCodecComboBox" || name == "AudioComboBox") {
    const AVCodec* codec = combo->currentIndex() >= 0 ? PointerOf<AVCodec>(combo->currentData(kObjectRole)) : nullptr;
    if (codec != nullptr) (name == "AudioComboBox" ? opt->audio_codec_id : opt->video_codec_id) = codec->id;
  } else if (name == "FrameRateComboBox") {
    const QByteArray rate = carried(kTextRole);
    parsed([&] { opt_set_frame_rate(opt, rate.constData()); });
  } else if (name == "FrameSizeComboBox") {
    const QByteArray size = carried(kObjectRole);
    parsed([&] { opt_set_frame_size(opt, size.constData()); });
  } else if (name == "PadEdit") {
    parsed([&] { opt_set_pad(opt, text.constData()); });
  } else if (name == "CropEdit") {
    parsed([&] { opt_set_crop(opt, text.constData(), ItemSource.SourceWidth, ItemSource.SourceHeight); });
  } else if (name == "PadColorComboBox") {
    if (combo->currentIndex() >= 0) opt->pad_color = combo->currentData(kObjectRole).toInt();
  } else if (name == "AspectEdit") {
    // Unchecked stores an aspect of 0. A parsed aspect is written back with two decimals; for
    // example, 1.7777 shows as 1.78.
    if (!checked("AspectCheckBox")) {
      opt->frame_aspect = 0;
    } else if (parsed([&] { opt_set_aspect(opt, text.constData()); })) {
      edit->setText(QString::asprintf("%.2f", opt->frame_aspect));
    }
  } else if (name == "RCEQEdit") {
    opt->rc_eq = text.toStdString();
  } else if (name == "RCOverrideEdit") {
    opt->rc_override = checked("RCOverrideCheckBox") ? text.toStdString() : std::string();
  } else if (name == "IntrMaxtrixEdit" || name == "InterMatrixEdit") {
    const bool intra = name == "IntrMaxtrixEdit";
    std::string& field = intra ? opt->intra_matrix_text : opt->inter_matrix_text;
    // Unchecked or empty clears the text. Otherwise the text is parsed into a local matrix only to
    // test it, and the text itself is kept.
    if (!checked(intra ? "IntrMaxtrixCheckBox" : "InterMatrixCheckBox") || text.isEmpty()) {
      field.clear();
    } else {
      // Checked here, so that a matrix the conversion would refuse is never stored.
      uint16_t matrix[64];
      if (parsed([&] { opt_parse_matrix(opt, matrix, text.constData()); })) field = text.toStdString();
    }
  } else if (name == "PFComboBox") {
    // Unchecked, no entry, or a format without a name stores an empty name.
    const char* pix = checked("PFCheckBox") && combo->currentIndex() >= 0
                          ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(combo->currentData(kObjectRole).toInt()))
                          : nullptr;
    std::snprintf(opt->pix_fmt, sizeof opt->pix_fmt, "%s", pix != nullptr ? pix : "");
  } else if (name == "MEComboBox") {
    // With no entry selected, the method is 5, which is "epzs" at index 4.
    opt->me_method = combo->currentIndex() >= 0 ? combo->currentIndex() + 1 : 5;
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Display

void TSylvoDiscOutputOptionForm::ShowOptions(_ENC_OPTIONS* options) {
  if (options == nullptr) return;
  // While CurrentOptions is null, the handlers that setChecked and setCurrentIndex fire find no
  // record to store into.
  CurrentOptions = nullptr;
  QComboBox* profiles = ControlAs<QComboBox>("OutputProfileComboBox");
  profiles->setCurrentIndex(-1);
  // The profile is found by name and its pages are filled before any control is set, so each list
  // already holds the entries to select. If no name matches, the list selects nothing and the
  // pages are not refilled.
  for (int i = 0; i < profiles->count(); ++i) {
    const _OUTPUT_PROFILE* p = PointerOf<_OUTPUT_PROFILE>(profiles->itemData(i));
    if (p != nullptr && std::strcmp(p->Name, options->profile_name) == 0) {
      profiles->setCurrentIndex(i);
      ShowProfilePages(p);
      break;
    }
  }
  ShowSpecial(*options);
  for (const _OPTION_BINDING& row : OptionBindings()) ShowBinding(row, *options);
  // CurrentOptions always goes back to WorkOptions, whatever record was shown.
  CurrentOptions = &WorkOptions;
  NoteAllDisplayed();
}

// A target is picked only for the vcd, svcd and dvd muxers at a rate that truncates to 25000,
// 29970 or 23976 thousandths. For example, 30000/1001 gives 29970, so the dvd muxer shows
// "ntsc-dvd". A target the current list lacks selects nothing.
void TSylvoDiscOutputOptionForm::ShowTarget(const _ENC_OPTIONS& opt) {
  QComboBox* targets = ControlAs<QComboBox>("TargetComboBox");
  targets->setCurrentIndex(-1);
  if (opt.out_format == nullptr || opt.frame_rate_base == 0) return;
  const char* name = opt.out_format->name;
  const auto rate = static_cast<int64_t>(opt.frame_rate * 1000.0 / opt.frame_rate_base);
  const char* norm = rate == 25000 ? "pal-" : rate == 29970 ? "ntsc-" : rate == 23976 ? "film-" : nullptr;
  if (norm == nullptr ||
      (std::strcmp(name, "vcd") != 0 && std::strcmp(name, "svcd") != 0 && std::strcmp(name, "dvd") != 0))
    return;
  targets->setCurrentIndex(targets->findText(QString(norm) + name, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// The rate must equal an entry's carried double exactly. Otherwise the edit shows it with two
// decimals; for example, 50/1 shows "50.00".
void TSylvoDiscOutputOptionForm::ShowFrameRate(const _ENC_OPTIONS& opt) {
  const double rate = opt.frame_rate_base != 0 ? static_cast<double>(opt.frame_rate) / opt.frame_rate_base : 0;
  FrameRateComboBox->setCurrentIndex(-1);
  for (int i = 0; i < FrameRateComboBox->count(); ++i)
    if (FrameRateComboBox->itemData(i, kObjectRole).toDouble() == rate) {
      FrameRateComboBox->setCurrentIndex(i);
      break;
    }
  if (FrameRateComboBox->currentIndex() < 0) FrameRateComboBox->setEditText(QString::asprintf("%.2f", rate));
  FrameRateComboBox->lineEdit()->setCursorPosition(0);
  // The engine hands out pictures at one of its five rates: the first page
  // shows the output's among them, and none when it is another.
  ControlAs<QComboBox>("FrameRateComboBox1")->setCurrentIndex(EngineRateIndexFor(opt));
}

void TSylvoDiscOutputOptionForm::ShowSpecial(const _ENC_OPTIONS& opt) {
  auto set_text = [this](const char* name, const QString& text) { ControlAs<QLineEdit>(name)->setText(text); };
  auto by_object = [](QComboBox* combo, auto&& match) {
    combo->setCurrentIndex(-1);
    for (int i = 0; i < combo->count(); ++i)
      if (match(combo->itemData(i, kObjectRole))) {
        combo->setCurrentIndex(i);
        return;
      }
  };
  // setChecked emits toggled only on a change, so CheckClick is called directly to bring the
  // paired control's enabled state in line either way.
  auto set_check = [this](const char* name, bool on) {
    QCheckBox* box = ControlAs<QCheckBox>(name);
    box->setChecked(on);
    CheckClick(box);
  };

  set_text("OutputVideoFileEdit", QString::fromUtf8(opt.output_file));
  // A long path shows its start (the folder), as the start is what differs
  // from the default; the whole path is in the tip.
  ControlAs<QLineEdit>("OutputVideoFileEdit")->setCursorPosition(0);
  ControlAs<QLineEdit>("OutputVideoFileEdit")->setToolTip(QString::fromUtf8(opt.output_file));
  by_object(ControlAs<QComboBox>("VideoFormatComboBox"), [&](const QVariant& v) {
    return opt.out_format != nullptr && PointerOf<AVOutputFormat>(v) == opt.out_format;
  });
  ShowTarget(opt);
  QString stamp = "00:00:00";
  // A timestamp of 0, or one localtime_r cannot convert, shows 00:00:00.
  if (opt.timestamp != 0) {
    // The time of day of the stored moment, as the date parser read it.
    const time_t t = static_cast<time_t>(opt.timestamp);
    struct tm local {};
    if (localtime_r(&t, &local) != nullptr)
      stamp = TimeText(int64_t{local.tm_hour} * 3600 + local.tm_min * 60 + local.tm_sec);
  }
  set_text("TimeStampTimeEdit", stamp);
  set_text("CopyrightEdit", QString::fromStdString(opt.copyright));
  set_text("TitileEdit", QString::fromStdString(opt.title));
  set_text("AuthorEdit", QString::fromStdString(opt.author));
  set_text("CommentEdit", QString::fromStdString(opt.comment));
  auto by_codec = [&](const char* name, int32_t id) {
    QComboBox* combo = ControlAs<QComboBox>(name);
    combo->setCurrentIndex(-1);
    // A codec id of 0 selects no entry.
    if (id == 0) return;
    by_object(combo, [&](const QVariant& v) {
      const AVCodec* c = PointerOf<AVCodec>(v);
      return c != nullptr && c->id == id;
    });
  };
  by_codec("VideoCodecComboBox", opt.video_codec_id);

  ShowFrameRate(opt);
  // The first entry whose size text parses to the record's size wins. For example, 352x240 picks
  // "VCD compliant NTSC" ahead of the two FILM entries; a size no entry has is shown as WxH text.
  by_object(FrameSizeComboBox, [&](const QVariant& v) {
    int w = 0, h = 0;
    return av_parse_video_size(&w, &h, v.toString().toUtf8().constData()) >= 0 && w == opt.frame_width &&
           h == opt.frame_height;
  });
  if (FrameSizeComboBox->currentIndex() < 0)
    FrameSizeComboBox->setEditText(QString::asprintf("%dx%d", opt.frame_width, opt.frame_height));
  // Show the start of long entry texts.
  FrameSizeComboBox->lineEdit()->setCursorPosition(0);

  set_text("PadEdit", QString::asprintf("%d;%d;%d;%d", opt.pad_left, opt.pad_top, opt.pad_right, opt.pad_bottom));
  QComboBox* colours = ControlAs<QComboBox>("PadColorComboBox");
  int colour = colours->findData(opt.pad_color, kObjectRole);
  // A colour that is not in the list is appended as #RRGGBB carrying its value, so later shows
  // find it. For example, 0x00336699 becomes "#996633".
  if (colour < 0) {
    colours->addItem(Swatch(opt.pad_color),
                     QString::asprintf("#%02X%02X%02X", opt.pad_color & 0xFF, (opt.pad_color >> 8) & 0xFF,
                                       (opt.pad_color >> 16) & 0xFF),
                     opt.pad_color);
    colour = colours->count() - 1;
  }
  colours->setCurrentIndex(colour);
  set_text("CropEdit", QString::asprintf("%d;%d;%d;%d", opt.crop_left, opt.crop_top, opt.crop_right, opt.crop_bottom));
  // The text is set even for an aspect of 0, which shows "0.00"; the check box then shows whether
  // the aspect is in use.
  set_text("AspectEdit", QString::asprintf("%.2f", opt.frame_aspect));
  set_check("AspectCheckBox", opt.frame_aspect != 0);

  by_codec("AudioComboBox", opt.audio_codec_id);

  // An empty name gives AV_PIX_FMT_NONE, which no entry carries, so nothing is selected.
  const AVPixelFormat pix = opt.pix_fmt[0] != '\0' ? av_get_pix_fmt(opt.pix_fmt) : AV_PIX_FMT_NONE;
  by_object(ControlAs<QComboBox>("PFComboBox"), [&](const QVariant& v) { return v.toInt() == pix; });
  set_check("PFCheckBox", opt.pix_fmt[0] != '\0');

  set_text("RCEQEdit", QString::fromStdString(opt.rc_eq));
  // An empty override leaves the edit's last text in place, unchecked.
  if (!opt.rc_override.empty()) set_text("RCOverrideEdit", QString::fromStdString(opt.rc_override));
  set_check("RCOverrideCheckBox", !opt.rc_override.empty());
  QComboBox* me = ControlAs<QComboBox>("MEComboBox");
  // me_method runs from 1 to the list's count; any other value selects nothing.
  me->setCurrentIndex(opt.me_method >= 1 && opt.me_method <= me->count() ? opt.me_method - 1 : -1);
  set_text("IntrMaxtrixEdit", QString::fromStdString(opt.intra_matrix_text));
  set_check("IntrMaxtrixCheckBox", !opt.intra_matrix_text.empty());
  set_text("InterMatrixEdit", QString::fromStdString(opt.inter_matrix_text));
  set_check("InterMatrixCheckBox", !opt.inter_matrix_text.empty());
}

void TSylvoDiscOutputOptionForm::ShowBinding(const _OPTION_BINDING& row, const _ENC_OPTIONS& opt) {
  const _BIND_SHOWN shown = BindShow(row, opt);
  // NumberText lists are not spin edits. The channel list selects the entry carrying the count;
  // the others show the whole number as edit text, with no entry selected.
  if (row.Kind == _BIND_KIND::NumberText) {
    auto* combo = ControlAs<QComboBox>(row.Control);
    if (row.IntField == &_ENC_OPTIONS::audio_channels) {
      combo->setCurrentIndex(combo->findData(static_cast<int>(shown.Value), kObjectRole));
    } else {
      combo->setCurrentIndex(-1);
      combo->setEditText(QString::number(static_cast<int64_t>(shown.Value)));
    }
    return;
  }
  if (row.Control != nullptr) {
    // QDoubleSpinBox::setValue clamps to the box's range, so a spin edit narrowed in FormCreate
    // shows the nearest allowed value.
    if (auto* spin = ControlAs<QDoubleSpinBox>(row.Control)) spin->setValue(shown.Value);
  }
  if (row.Check != nullptr) {
    QCheckBox* box = ControlAs<QCheckBox>(row.Check);
    box->setChecked(shown.Checked);
    CheckClick(box);
  }
}

void TSylvoDiscOutputOptionForm::RectButtonClick(QLineEdit* edit) {
  if (edit == nullptr) return;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  const QByteArray text = edit->text().toUtf8();
  // Text that does not parse as four numbers opens the dialog with all zeros.
  if (!opt_parse_four_ints(text.constData(), &left, &top, &right, &bottom)) left = top = right = bottom = 0;
  TTAVIRectForm dialog(this, left, top, right, bottom);
  // RectDialogRunner, when set, runs the dialog in place of exec.
  const bool ok = RectDialogRunner ? RectDialogRunner(dialog) : dialog.exec() == kModalOk;
  // setText emits no editingFinished, so the record changes only when the edit is next left with a
  // text that differs from what was shown.
  if (ok)
    edit->setText(
        QString::asprintf("%d;%d;%d;%d", dialog.RectLeft, dialog.RectTop, dialog.RectRight, dialog.RectBottom));
}
