/*
 * A fixed-size dialog that lists local videos on the left and the memory stick's videos on the
 * right, and copies or deletes them. The constructor builds the controls, then FormCreate fills
 * the drive box and starts a MountWatcher whose changed signal refills the box and both lists.
 * Each copy runs on one worker thread started by StartWorker: BeginCopy disables everything but
 * Cancel, the worker reaches the window only through queued calls, and EndCopy, run on the
 * thread's finished signal, deletes the thread, restores the controls and relists. CancelCopy is
 * set by Cancel, closing, Escape and destruction; drive_root_ remembers the drive last shown so a
 * cancelled browse can return to it.
 */
#include "handheld/pspvideoform.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>
#include <QThread>
#include <algorithm>

#include "handheld/mountwatch.h"
#include "handheld/names.h"
#include "handheld/thumbnail.h"

namespace sylvo_handheld {

namespace {

// Row height for every list line; DrawLine fits the thumbnail and two rows of text inside it.
constexpr int kLineHeight = 40;
// Marks DriveCombo's "Browse..." entry.
constexpr int kBrowseRole = Qt::UserRole + 1;
// Space between the two lists, where the copy buttons stand; the buttons are
// centred on it.
constexpr int kListsLeft = 18;
// kListsRight is the right list's right edge (284 + 228), kListsMiddle the centre of the gap (246
// and 284 average 265), and kDesignedGap the gap as built (284 - 246).
constexpr int kListsRight = 512;
constexpr int kListsMiddle = 265;
constexpr int kDesignedGap = 38;

// Draws a list line through the window's handler, 40 pixels high.
class VideoLineDelegate : public QStyledItemDelegate {
 public:
  using DrawFn = std::function<void(QPainter*, const QRect&, int, bool)>;
  VideoLineDelegate(DrawFn draw, QObject* parent) : QStyledItemDelegate(parent), draw_(std::move(draw)) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The whole row, background included, is drawn by the callback; the base delegate's paint is
    // not called.
    draw_(painter, option.rect, index.row(), option.state & QStyle::State_Selected);
  }
  // A fixed size keeps uniform item sizes true; only the height matters in a one-column list.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, kLineHeight}; }

 private:
  DrawFn draw_;
};

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, const QRect& r) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(r);
  // Otherwise a focused button in the dialog would become the default and fire on Enter.
  button->setAutoDefault(false);
  return button;
}

// The width a button needs to show `content_width` pixels of caption or
// icon in its style (a skin's padding and border included), at least
// `min_width`.
int FittedWidth(QPushButton* button, int content_width, int min_width) {
  button->ensurePolished();
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  option.icon = button->icon();
  option.iconSize = button->iconSize();
  // Any width wider than the caption works: padding is the option rect minus the contents rect. If
  // contents measure 392 of 400, padding is 8, and a 14-pixel "->" needs 14 + 8 + 2 = 24, so the
  // minimum of 30 wins.
  option.rect = QRect(0, 0, 400, button->height());
  const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  // Two pixels more for glyphs that reach past their advance.
  return std::max(min_width, content_width + option.rect.width() - contents.width() + 2);
}

QListWidget* MakeList(QWidget* parent, const char* name, const QRect& r) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QLatin1String(name));
  list->setGeometry(r);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setUniformItemSizes(true);
  return list;
}

}  // namespace

TPSPVideoForm::TPSPVideoForm(QWidget* parent, const QString& local_folder, HandheldEnvironment environment)
    : QDialog(parent), LocalFolder(local_folder), env_(std::move(environment)) {
  // A default detector is made when none is given, so every later use can dereference
  // env_.detector.
  if (!env_.detector) env_.detector = std::make_shared<HandheldDetector>();
  CancelCopy = false;
  setWindowTitle(QStringLiteral("PSP Video Transfer"));
  // FitButtons and the control positions assume this fixed 530-by-456 layout.
  setFixedSize(530, 456);
  BuildControls();
  FormCreate();
}

TPSPVideoForm::~TPSPVideoForm() {
  if (copy_thread_) {
    // The worker only posts to the window and never waits on it, so waiting
    // here cannot lock up.
    CancelCopy = true;
    copy_thread_->wait();
    delete copy_thread_;
    copy_thread_ = nullptr;
  }
}

void TPSPVideoForm::BuildControls() {
  OutputDirectoryEdit = new QLineEdit(this);
  OutputDirectoryEdit->setObjectName(QStringLiteral("OutputDirectoryEdit"));
  OutputDirectoryEdit->setReadOnly(true);
  OutputDirectoryEdit->setGeometry(18, 16, 254, 22);
  OutputDirectoryBrowse = MakeButton(this, "OutputDirectoryBrowse", QString(), QRect(274, 16, 26, 22));
  // The style's own folder picture, which needs no icon theme.
  OutputDirectoryBrowse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon, nullptr, OutputDirectoryBrowse));
  OutputDirectoryBrowse->setIconSize(QSize(16, 16));
  OutputDirectoryBrowse->setToolTip(QStringLiteral("Browse..."));
  connect(OutputDirectoryBrowse, &QPushButton::clicked, this, [this] {
    // A cancelled dialog returns empty and leaves the folder unchanged.
    const QString folder = QFileDialog::getExistingDirectory(this, QString(), OutputDirectoryEdit->text());
    if (!folder.isEmpty()) OutputDirectoryEdit->setText(folder);
  });
  // FormCreate blocks this signal for its first fill and lists the local videos itself, so they
  // are not listed twice.
  connect(OutputDirectoryEdit, &QLineEdit::textChanged, this, &TPSPVideoForm::OutputDirectoryEditChange);

  PSPVideoListBox = MakeList(this, "PSPVideoListBox", QRect(18, 48, 228, 300));
  OnPSPListBox = MakeList(this, "OnPSPListBox", QRect(284, 48, 228, 300));
  // Each delegate passes the row index back, and DrawLine looks it up in the model that belongs to
  // that list.
  PSPVideoListBox->setItemDelegate(new VideoLineDelegate(
      [this](QPainter* p, const QRect& r, int i, bool s) { PSPVideoListBoxDrawItem(p, r, i, s); }, this));
  OnPSPListBox->setItemDelegate(new VideoLineDelegate(
      [this](QPainter* p, const QRect& r, int i, bool s) { OnPSPListBoxDrawItem(p, r, i, s); }, this));

  CopyToBtn = MakeButton(this, "CopyToBtn", QStringLiteral("->"), QRect(250, 160, 30, 26));
  CopyToBtn->setToolTip(QStringLiteral("Copy to PSP"));
  CopyToBtn->setStatusTip(QStringLiteral("Copy to PSP"));
  CopyFromBtn = MakeButton(this, "CopyFromBtn", QStringLiteral("<-"), QRect(250, 200, 30, 26));
  CopyFromBtn->setToolTip(QStringLiteral("Copy From PSP"));
  CopyFromBtn->setStatusTip(QStringLiteral("Copy From PSP"));
  connect(CopyToBtn, &QPushButton::clicked, this, &TPSPVideoForm::CopyToBtnClick);
  connect(CopyFromBtn, &QPushButton::clicked, this, &TPSPVideoForm::CopyFromBtnClick);

  PSPVideoRefreshBtn = MakeButton(this, "PSPVideoRefreshBtn", QStringLiteral("Refresh"), QRect(18, 356, 75, 25));
  bsSkinButton3 = MakeButton(this, "bsSkinButton3", QStringLiteral("Delete"), QRect(100, 356, 75, 25));
  OnPSPRefreshBtn = MakeButton(this, "OnPSPRefreshBtn", QStringLiteral("Refresh"), QRect(284, 356, 75, 25));
  bsSkinButton5 = MakeButton(this, "bsSkinButton5", QStringLiteral("Delete"), QRect(366, 356, 75, 25));
  connect(PSPVideoRefreshBtn, &QPushButton::clicked, this, &TPSPVideoForm::PSPVideoRefreshBtnClick);
  connect(bsSkinButton3, &QPushButton::clicked, this, &TPSPVideoForm::bsSkinButton3Click);
  connect(OnPSPRefreshBtn, &QPushButton::clicked, this, &TPSPVideoForm::OnPSPRefreshBtnClick);
  connect(bsSkinButton5, &QPushButton::clicked, this, &TPSPVideoForm::bsSkinButton5Click);

  GenThumCheckBox = new QCheckBox(this);
  GenThumCheckBox->setObjectName(QStringLiteral("GenThumCheckBox"));
  // Read once by CopyToBtnClick when a copy starts; changes during a copy have no effect on it.
  GenThumCheckBox->setChecked(true);

  TextStatusStdLabel = new QLabel(this);
  TextStatusStdLabel->setObjectName(QStringLiteral("TextStatusStdLabel"));
  TextStatusStdLabel->setGeometry(18, 390, 400, 18);
  CopyGauge = new QProgressBar(this);
  CopyGauge->setObjectName(QStringLiteral("CopyGauge"));
  CopyGauge->setGeometry(18, 410, 400, 18);
  CopyGauge->setTextVisible(false);
  CancelBtn = MakeButton(this, "CancelBtn", QStringLiteral("Cancel"), QRect(430, 392, 80, 25));
  connect(CancelBtn, &QPushButton::clicked, this, &TPSPVideoForm::CancelBtnClick);
  // The progress controls overlap the check box's area and are shown only between BeginCopy and
  // EndCopy, which hides the check box.
  TextStatusStdLabel->hide();
  CopyGauge->hide();
  CancelBtn->hide();

  NoHandheldLabel = new QLabel(QStringLiteral("No PSP found: copies go to MP_ROOT on the chosen drive."), this);
  NoHandheldLabel->setObjectName(QStringLiteral("NoHandheldLabel"));
  NoHandheldLabel->setGeometry(18, 428, 406, 18);
  NoHandheldLabel->hide();

  bsSkinButton1 = MakeButton(this, "bsSkinButton1", QStringLiteral("Close"), QRect(430, 424, 80, 25));
  // done(1) bypasses reject and its copy guard; this button is disabled while a copy runs.
  connect(bsSkinButton1, &QPushButton::clicked, this, [this] { done(1); });
}

void TPSPVideoForm::FormCreate() {
  DriveCombo = new QComboBox(this);
  DriveCombo->setObjectName(QStringLiteral("DriveCombo"));
  DriveCombo->setGeometry(312, 16, 198, 22);
  // The placeholder shows at index -1, which FillDriveCombo sets when there is no drive to pick.
  DriveCombo->setPlaceholderText(QStringLiteral("No drive"));
  DriveCombo->setToolTip(QStringLiteral("The drive of the memory stick"));
  GenThumCheckBox->setText(QStringLiteral("Automatically generate thumbnail of PSP video on PSP Player."));
  // At least the designed width, wider where the font needs it to show the
  // whole caption.
  GenThumCheckBox->setGeometry(18, 392, std::min(std::max(320, GenThumCheckBox->sizeHint().width()), 492), 20);
  FitButtons();
  // Ready gates WndProc and the style-change refit until the drive box exists.
  Ready = 1;
  FillDriveCombo();
  // The change handler is connected only after this, so the first fill lists no stick videos by
  // itself; ListDeviceVideos below does it.
  drive_root_ = DriveRoot();
  connect(DriveCombo, &QComboBox::currentIndexChanged, this, &TPSPVideoForm::PSPDriveComboBoxChange);

  // The lambda holds its own copy of the shared detector, so the watcher's provider keeps the
  // detector alive.
  watcher_ = new MountWatcher([detector = env_.detector] { return detector->MountTable(); }, env_.watch_path, this);
  connect(watcher_, &MountWatcher::changed, this, &TPSPVideoForm::WndProc);

  // Filling the edit lists the local videos through its change handler.
  const QSignalBlocker block(OutputDirectoryEdit);
  OutputDirectoryEdit->setText(LocalFolder);
  RefreshLocal();
  ListDeviceVideos();
}

void TPSPVideoForm::FillDriveCombo(const QString& wanted) {
  // Handhelds, the other mounted removable drives (a memory stick in a card
  // reader) and picked folders; with no handheld the chosen one stands in.
  const std::vector<DriveChoice> choices = ListDriveChoices(*env_.detector, picked_folders_);
  // Picked before clearing, because DriveRoot and known_handhelds_ still describe the old box;
  // after the clear both would be empty.
  const int pick = PickDriveChoice(choices, wanted, DriveRoot(), known_handhelds_);
  // Without the block, adding to the emptied box would make its first entry current and run
  // PSPDriveComboBoxChange. With no choices, that entry is Browse..., and the folder dialog would
  // open.
  const QSignalBlocker block(DriveCombo);
  DriveCombo->clear();
  known_handhelds_.clear();
  for (const DriveChoice& choice : choices) {
    DriveCombo->addItem(choice.text, choice.root);
    DriveCombo->setItemData(DriveCombo->count() - 1, choice.tip, Qt::ToolTipRole);
    // Rebuilt on every fill, so the next PickDriveChoice jumps only to handhelds that are new
    // since this one.
    if (choice.handheld) known_handhelds_ << choice.root;
  }
  DriveCombo->addItem(QStringLiteral("Browse..."));
  DriveCombo->setItemData(DriveCombo->count() - 1, true, kBrowseRole);
  DriveCombo->setItemData(DriveCombo->count() - 1, QStringLiteral("Take a folder as the memory stick's drive"),
                          Qt::ToolTipRole);
  // Browse... comes after every choice, so pick never lands on it; -1 leaves the placeholder.
  DriveCombo->setCurrentIndex(pick);
  // Shown whenever no handheld is listed, even while another drive or folder is chosen.
  NoHandheldLabel->setVisible(known_handhelds_.isEmpty());
  UpdateCopyToEnabled();
}

QString TPSPVideoForm::DriveRoot() const {
  // Empty before the box exists, while Browse... is current, and at index -1, where the current
  // data is invalid.
  if (!DriveCombo || DriveCombo->currentData(kBrowseRole).toBool()) return {};
  return DriveCombo->currentData().toString();
}

void TPSPVideoForm::UpdateCopyToEnabled() { CopyToBtn->setEnabled(!DriveRoot().isEmpty() && !CopyRunning()); }

void TPSPVideoForm::ChooseDriveFolder(const QString& folder) {
  // For example, picking "/mnt/stick/MP_ROOT/100MNV01" gives "/mnt/stick", so a stick is listed
  // once however deep the pick.
  const QString root = DriveRootOfFolder(folder);
  if (root.isEmpty()) return;
  // Picked roots are kept for the dialog's life, so later refills offer them again while they
  // exist as folders.
  if (!picked_folders_.contains(root)) picked_folders_ << root;
  // Passing the root as `wanted` makes it current even when a new handheld has also appeared.
  FillDriveCombo(root);
  // FillDriveCombo blocks the box's signals, so drive_root_ and the stick list are brought up to
  // date here.
  drive_root_ = DriveRoot();
  ListDeviceVideos();
}

void TPSPVideoForm::BrowseDriveFolder() {
  const QString start = drive_root_.isEmpty() ? OutputDirectoryEdit->text() : drive_root_;
  // env_.choose_folder, when set, replaces the folder dialog.
  const QString folder = env_.choose_folder ? env_.choose_folder(start)
                                            : QFileDialog::getExistingDirectory(
                                                  this, QStringLiteral("Choose the drive of the memory stick"), start);
  if (!folder.isEmpty()) {
    ChooseDriveFolder(folder);
    return;
  }
  // Cancelled: the box goes back to the drive it showed.
  const QSignalBlocker block(DriveCombo);
  // findData gives -1 when the remembered drive is gone, which leaves the placeholder showing.
  DriveCombo->setCurrentIndex(drive_root_.isEmpty() ? -1 : DriveCombo->findData(drive_root_));
  UpdateCopyToEnabled();
}

void TPSPVideoForm::FitButtons() {
  // Captions and the icon are shown whole whatever padding the skin gives
  // buttons.
  const int arrows =
      std::max(FittedWidth(CopyToBtn, CopyToBtn->fontMetrics().horizontalAdvance(CopyToBtn->text()), 30),
               FittedWidth(CopyFromBtn, CopyFromBtn->fontMetrics().horizontalAdvance(CopyFromBtn->text()), 30));
  // Arrows 30 wide give a left edge of 250, the built position; 40 wide give 245.
  const int arrows_left = kListsMiddle - arrows / 2;
  CopyToBtn->setGeometry(arrows_left, CopyToBtn->y(), arrows, CopyToBtn->height());
  CopyFromBtn->setGeometry(arrows_left, CopyFromBtn->y(), arrows, CopyFromBtn->height());
  // The lists give way when the buttons need more than the designed gap.
  const int gap = std::max(kDesignedGap, arrows + 8);
  const int list_width = kListsMiddle - gap / 2 - kListsLeft;
  PSPVideoListBox->setGeometry(kListsLeft, PSPVideoListBox->y(), list_width, PSPVideoListBox->height());
  OnPSPListBox->setGeometry(kListsRight - list_width, OnPSPListBox->y(), list_width, OnPSPListBox->height());

  // The browse button keeps its right edge; the folder edit gives way.
  const int browse = FittedWidth(OutputDirectoryBrowse, OutputDirectoryBrowse->iconSize().width(), 26);
  const int browse_right = 300;
  // A 26-pixel button stands at 274, and the edit gets 300 - 26 - 2 - 18 = 254 pixels, the built
  // sizes.
  OutputDirectoryBrowse->setGeometry(browse_right - browse, OutputDirectoryBrowse->y(), browse,
                                     OutputDirectoryBrowse->height());
  OutputDirectoryEdit->setGeometry(kListsLeft, OutputDirectoryEdit->y(), browse_right - browse - 2 - kListsLeft,
                                   OutputDirectoryEdit->height());
}

void TPSPVideoForm::WndProc() {
  // Mount changes that arrive before FormCreate has finished are ignored.
  if (Ready != 1 || !DriveCombo) return;
  FillDriveCombo();
  // Both lists are relisted, not only the stick's, since the local folder may lie on the drive
  // that changed.
  RefreshLists();
}

bool TPSPVideoForm::ShowMessage(const QString& text, const QString& caption, bool question) {
  if (env_.message_box) return env_.message_box(text, caption, question);
  if (question) {
    // Cancel is the default button, so Enter answers no.
    return QMessageBox::question(this, caption, text, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) ==
           QMessageBox::Ok;
  }
  QMessageBox::critical(this, caption, text, QMessageBox::Ok);
  // A plain message always counts as confirmed.
  return true;
}

void TPSPVideoForm::FillListWidget(QListWidget* list, const VideoListModel& model) {
  list->clear();
  // Items carry only the path; the delegate draws each row from the model, so list rows must
  // follow model order, which this refill keeps.
  for (const VideoEntry& entry : model.Entries()) list->addItem(entry.path);
}

void TPSPVideoForm::RefreshLocal() {
  LocalVideos.Clear();
  LocalVideos.ListVideos(OutputDirectoryEdit->text());
  FillListWidget(PSPVideoListBox, LocalVideos);
}

void TPSPVideoForm::ListDeviceVideos() {
  DeviceVideos.Clear();
  const QString root = DriveRoot();
  if (!root.isEmpty()) {
    // Clear runs once, before both video folders are listed; 100MNV01 comes before 101MNV01.
    for (const QString& folder : DeviceVideoFolders(root)) DeviceVideos.ListVideos(folder);
  }
  FillListWidget(OnPSPListBox, DeviceVideos);
}

void TPSPVideoForm::RefreshLists() {
  RefreshLocal();
  ListDeviceVideos();
}

void TPSPVideoForm::OutputDirectoryEditChange() { RefreshLocal(); }
void TPSPVideoForm::PSPVideoRefreshBtnClick() { RefreshLocal(); }
void TPSPVideoForm::OnPSPRefreshBtnClick() { ListDeviceVideos(); }
void TPSPVideoForm::PSPDriveComboBoxChange() {
  if (DriveCombo->currentData(kBrowseRole).toBool()) {
    BrowseDriveFolder();
    return;
  }
  // Only real drives reach this line, so drive_root_ still names the last drive while Browse... is
  // open.
  drive_root_ = DriveRoot();
  UpdateCopyToEnabled();
  ListDeviceVideos();
}

void TPSPVideoForm::DrawLine(QPainter* painter, const QRect& rect, const VideoListModel& model, int index,
                             bool selected) {
  // Rows outside the model are skipped, e.g. a repaint after the model shrank but before the list
  // was refilled.
  if (index < 0 || index >= model.Count()) return;
  const VideoEntry& entry = model.At(index);
  const QPalette& pal = palette();
  painter->save();
  painter->fillRect(rect, selected ? pal.highlight() : pal.base());
  // The thumbnail sits 2 pixels in; the text starts 70 pixels in to leave room for it.
  painter->drawImage(QPoint(rect.left() + 2, rect.top() + 2), entry.thumbnail);
  painter->setPen(selected ? pal.highlightedText().color() : pal.text().color());
  const int text_left = rect.left() + 70;
  const int text_width = rect.right() - text_left;
  // The name occupies pixels 2 to 20 and the length 22 to 38 of the 40-pixel line.
  painter->drawText(QRect(text_left, rect.top() + 2, text_width, 18), Qt::AlignLeft | Qt::AlignVCenter,
                    DisplayName(entry.path));
  painter->drawText(QRect(text_left, rect.top() + 22, text_width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                    LengthText(entry.length));
  painter->restore();
}

void TPSPVideoForm::PSPVideoListBoxDrawItem(QPainter* painter, const QRect& rect, int index, bool selected) {
  DrawLine(painter, rect, LocalVideos, index, selected);
}

void TPSPVideoForm::OnPSPListBoxDrawItem(QPainter* painter, const QRect& rect, int index, bool selected) {
  DrawLine(painter, rect, DeviceVideos, index, selected);
}

QStringList TPSPVideoForm::SelectedPaths(QListWidget* list, const VideoListModel& model) const {
  QStringList paths;
  // Bounded by both counts, so a list longer than its model never indexes past the model.
  for (int row = 0; row < list->count() && row < model.Count(); ++row) {
    if (list->item(row)->isSelected()) paths << model.At(row).path;
  }
  return paths;
}

void TPSPVideoForm::DeleteSelected(QListWidget* list) {
  // Any list other than the local one is treated as the stick's.
  const VideoListModel& model = list == PSPVideoListBox ? LocalVideos : DeviceVideos;
  const QStringList paths = SelectedPaths(list, model);
  if (!paths.isEmpty() &&
      ShowMessage(QStringLiteral("Do you realy want to delete video file?"), QStringLiteral("Query"), true)) {
    for (const QString& path : paths) {
      QFile file(path);
      // Write permission is added first because a read-only file cannot be removed on some
      // platforms.
      file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
      file.remove();
    }
  }
  // Both lists are relisted even when nothing was selected or the user declined.
  RefreshLists();
}

void TPSPVideoForm::bsSkinButton3Click() { DeleteSelected(PSPVideoListBox); }
void TPSPVideoForm::bsSkinButton5Click() { DeleteSelected(OnPSPListBox); }

void TPSPVideoForm::CopyToBtnClick() {
  if (CopyRunning()) return;
  // Reset at each start, so a cancel left over from an earlier copy does not stop this one.
  CancelCopy = false;
  const QString root = DriveRoot();
  if (root.isEmpty()) return;  // no drive chosen: nothing to copy to
  // Empty when a part of MP_ROOT/100MNV01 exists as a file or cannot be made.
  const QString folder = EnsureDeviceCopyFolder(root);
  if (folder.isEmpty()) {
    ShowMessage(QStringLiteral("Can't move file to PSP!"), QStringLiteral("ERROR"), false);
    return;
  }
  const QStringList sources = SelectedPaths(PSPVideoListBox, LocalVideos);
  if (sources.isEmpty()) return;
  const bool thumbnails = GenThumCheckBox->isChecked();
  // Runs on the worker thread; sources, folder and the thumbnail flag are captured by value, so
  // later changes in the window do not reach the job.
  StartWorker([this, sources, folder, thumbnails] { return Transfer.CopyToDevice(sources, folder, thumbnails); });
}

void TPSPVideoForm::CopyFromBtnClick() {
  if (CopyRunning()) return;
  CancelCopy = false;
  const QString folder = OutputDirectoryEdit->text();
  const QStringList sources = SelectedPaths(OnPSPListBox, DeviceVideos);
  if (sources.isEmpty() || folder.isEmpty()) return;
  QStringList refusals;
  // Planning runs on the window's thread, so each replace question is answered before the worker
  // starts.
  std::vector<TransferTask> tasks = HandheldTransfer::PlanCopyFromDevice(
      sources, folder,
      [this](const QString& target) {
        return ShowMessage(
            QStringLiteral("%1 already exists. Do you want to replace it?").arg(QDir::toNativeSeparators(target)),
            QStringLiteral("Query"), true);
      },
      &refusals);
  // All refusals are shown in one message, and the remaining tasks still run.
  if (!refusals.isEmpty()) ShowMessage(refusals.join(QLatin1Char('\n')), QStringLiteral("ERROR"), false);
  if (tasks.empty()) return;
  // The tasks are moved into the job, which owns them until it finishes.
  StartWorker([this, tasks = std::move(tasks)] { return Transfer.CopyFromDevice(tasks); });
}

void TPSPVideoForm::CancelBtnClick() { CancelCopy = true; }

void TPSPVideoForm::BeginCopy() {
  // While a copy runs only Cancel is live.
  for (QWidget* w : std::initializer_list<QWidget*>{OutputDirectoryBrowse, DriveCombo, PSPVideoListBox, OnPSPListBox,
                                                    CopyToBtn, CopyFromBtn, PSPVideoRefreshBtn, bsSkinButton3,
                                                    OnPSPRefreshBtn, bsSkinButton5, bsSkinButton1}) {
    w->setEnabled(false);
  }
  GenThumCheckBox->hide();
  TextStatusStdLabel->clear();
  // A range of 0 to 1000 matches the tenths of a percent that on_progress computes.
  CopyGauge->setRange(0, 1000);
  CopyGauge->setValue(0);
  TextStatusStdLabel->show();
  CopyGauge->show();
  CancelBtn->show();
  CancelBtn->setEnabled(true);
}

void TPSPVideoForm::StartWorker(std::function<TransferReport()> job) {
  BeginCopy();
  // The worker reaches the window only through queued calls carrying values.
  Transfer.on_label = [this](const QString& text) {
    QMetaObject::invokeMethod(
        this, [this, text] { TextStatusStdLabel->setText(text); }, Qt::QueuedConnection);
  };
  Transfer.on_progress = [this](std::int64_t done, std::int64_t total) {
    // For example, 3 of 8 bytes done gives 3 * 1000 / 8 = 375; a zero total shows the bar full.
    // The product is taken in 64 bits.
    const int value = total > 0 ? static_cast<int>(done * 1000 / total) : 1000;
    QMetaObject::invokeMethod(
        this, [this, value] { CopyGauge->setValue(value); }, Qt::QueuedConnection);
  };
  auto report = std::make_shared<TransferReport>();
  // The report is shared by the job, which writes it, and the finished handler, which reads it;
  // the shared pointer keeps it alive for both.
  copy_thread_ = QThread::create([job = std::move(job), report] { *report = job(); });
  // finished comes from the worker thread, so this handler runs queued on the window's thread once
  // the job has returned.
  connect(copy_thread_, &QThread::finished, this, [this, report] { EndCopy(*report); });
  copy_thread_->start();
}

void TPSPVideoForm::EndCopy(const TransferReport& report) {
  // Waiting makes sure the thread has fully stopped before it is deleted.
  copy_thread_->wait();
  delete copy_thread_;
  copy_thread_ = nullptr;
  // Cleared so Transfer holds no callbacks that post to the window once the copy is over.
  Transfer.on_label = nullptr;
  Transfer.on_progress = nullptr;
  TextStatusStdLabel->hide();
  CopyGauge->hide();
  CancelBtn->hide();
  GenThumCheckBox->show();
  // CopyToBtn is left out here; UpdateCopyToEnabled sets it from whether a drive is chosen.
  for (QWidget* w : std::initializer_list<QWidget*>{OutputDirectoryBrowse, DriveCombo, PSPVideoListBox, OnPSPListBox,
                                                    CopyFromBtn, PSPVideoRefreshBtn, bsSkinButton3, OnPSPRefreshBtn,
                                                    bsSkinButton5, bsSkinButton1}) {
    w->setEnabled(true);
  }
  UpdateCopyToEnabled();
  if (!report.errors.isEmpty()) ShowMessage(report.errors.join(QLatin1Char('\n')), QStringLiteral("ERROR"), false);
  RefreshLists();
  // Emitted after the lists are refreshed, so receivers see the copied files listed.
  emit CopyFinished();
}

void TPSPVideoForm::closeEvent(QCloseEvent* event) {
  // A running copy is cancelled first; the window closes once it has ended.
  if (CopyRunning()) {
    CancelCopy = true;
    // Ignoring the event keeps the window open while the worker is still running.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TPSPVideoForm::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Style and font changes alter button padding and caption widths; before FormCreate has run, the
  // first fit has not been made yet.
  if ((event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) && Ready == 1) FitButtons();
}

void TPSPVideoForm::showEvent(QShowEvent* event) {
  // A skin laid on after the window was made takes effect when it is shown.
  FitButtons();
  QDialog::showEvent(event);
}

void TPSPVideoForm::reject() {
  // Escape arrives through reject, so it is guarded like closing: the copy is cancelled and the
  // window stays open.
  if (CopyRunning()) {
    CancelCopy = true;
    return;
  }
  QDialog::reject();
}

}  // namespace sylvo_handheld
