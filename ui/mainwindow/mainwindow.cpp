/*
 * Runs the main window: a checkable list of source items, each line keeping under kItemRole the
 * address of the _VOB_INFO it owns. Open, drops and mounted discs all make new items through
 * AddSourceItem, which builds the item from the window's settings templates, adds its line, may
 * run the options wizard and then keeps every item's destination distinct. The profile box both
 * sets the profile of the selected items and follows the topmost selected item, with its signals
 * blocked whenever code moves it. FormCreate must fill the templates before any item is made.
 * Items are freed by hand on Delete and in the destructor, and while the list is empty its
 * viewport shows a drawn disc.
 */
#include "ui/mainwindow/mainwindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QRadialGradient>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTreeWidget>
#include <algorithm>
#include <cstring>

#include "encoder/profiles.h"
#include "host/hooks.h"
#include "ui/clipwindow/batch.h"
#include "ui/clipwindow/clipwindow.h"
#include "ui/clipwindow/preview_scaler.h"
#include "ui/dialogs/about_form.h"
#include "ui/dialogs/sel_skin_form.h"
#include "ui/dialogs/video_log_form.h"
#include "ui/items/item_maker.h"
#include "ui/items/item_menus.h"
#include "ui/items/output_names.h"
#include "ui/services/codec_log.h"
#include "ui/services/resources.h"
#include "ui/services/settings.h"
#include "ui/services/shell.h"
#include "ui/services/skins.h"
#include "ui/services/window_host.h"
#include "ui_mainwindow.h"

namespace {
// Role under which each list line keeps its item's address as a quintptr; the item is deleted by
// hand before its line goes, in the destructor and in DeleteMenuItemClick.
constexpr int kItemRole = Qt::UserRole + 1;
// Width of the profile box beyond its text: frame, margins and drop-down arrow.
constexpr int kProfileBoxChrome = 48;

// The picture shown in the empty list: a disc.
QPixmap MakeListPicture() {
  // Drawn once into fcImager1 and centred in the empty list by VobListViewCustomDraw; the disc
  // fills the 160-pixel square less a 4-pixel margin, with a light hub and a hole, both around the
  // centre 80,80.
  QPixmap picture(160, 160);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  // The light centre sits up and to the left of the disc's centre (60,50 against 80,80), so the
  // bright part of the shine falls toward the top left.
  QRadialGradient shine(60, 50, 110);
  shine.setColorAt(0, QColor(235, 240, 250));
  shine.setColorAt(0.5, QColor(170, 190, 225));
  shine.setColorAt(1, QColor(110, 130, 180));
  p.setPen(QPen(QColor(80, 95, 140), 2));
  p.setBrush(shine);
  p.drawEllipse(QRectF(4, 4, 152, 152));
  p.setBrush(QColor(245, 245, 245));
  p.drawEllipse(QRectF(62, 62, 36, 36));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(72, 72, 16, 16));
  return picture;
}
}  // namespace

TSylvoDVDMainForm::TSylvoDVDMainForm(QWidget* owner)
    : QMainWindow(owner), OutputFolder(kOutputFolderSize), ui(new Ui::TSylvoDVDMainForm) {
  // Empty C string, so the buffer reads as no folder until FormCreate loads the stored one.
  OutputFolder.data[0] = 0;
  ui->setupUi(this);
  setWindowTitle("Sylvo Disc Studio");
  QApplication::setApplicationDisplayName("Sylvo Disc Studio");
  // Raw and owned by the window; deleted in the destructor.
  fcImager1 = new QPixmap(MakeListPicture());

  TotalStatusPanel = new QLabel(this);
  TotalStatusPanel->setObjectName("TotalStatusPanel");
  MainGauge = new QProgressBar(this);
  MainGauge->setObjectName("MainGauge");
  MainGauge->setRange(0, 100);
  MainGauge->setValue(0);
  MainGauge->setTextVisible(false);
  MainGauge->setMaximumWidth(200);
  MainGauge->hide();  // shown while a source is read
  CapacityText = new QLabel(this);
  CapacityText->setObjectName("CapacityText");
  // Stretch 1 lets the hint panel take the spare width, while the gauge and the capacity text keep
  // to the right end.
  ui->StatusBar1->addWidget(TotalStatusPanel, 1);
  ui->StatusBar1->addPermanentWidget(MainGauge);
  ui->StatusBar1->addPermanentWidget(CapacityText);

  QStyle* style = QApplication::style();
  ui->bsSkinButton1->setIcon(style->standardIcon(QStyle::SP_DialogOpenButton));
  ui->bsSkinButton2->setIcon(style->standardIcon(QStyle::SP_DriveDVDIcon));
  ui->DeleteBtn->setIcon(style->standardIcon(QStyle::SP_TrashIcon));
  ui->PropertyBtn->setIcon(style->standardIcon(QStyle::SP_FileDialogDetailedView));
  ui->ClipBtn->setIcon(style->standardIcon(QStyle::SP_MediaPlay));
  ui->ConvertWizBtn->setIcon(style->standardIcon(QStyle::SP_MediaSeekForward));

  QTreeWidget* list = ui->VobListView;
  list->setColumnWidth(0, 220);
  list->setColumnWidth(1, 190);
  list->setColumnWidth(2, 80);
  // The viewport's paint and resize events reach eventFilter, which draws the disc picture while
  // the list has no lines.
  list->viewport()->installEventFilter(this);

  connect(ui->bsSkinButton1, &QToolButton::clicked, this, &TSylvoDVDMainForm::Open1Click);
  connect(ui->bsSkinButton2, &QToolButton::clicked, this, &TSylvoDVDMainForm::OpenDVDRoot1Click);
  connect(ui->DeleteBtn, &QToolButton::clicked, this, &TSylvoDVDMainForm::DeleteMenuItemClick);
  connect(ui->ClipBtn, &QToolButton::clicked, this, &TSylvoDVDMainForm::ClipBtnClick);
  connect(ui->ConvertWizBtn, &QToolButton::clicked, this, &TSylvoDVDMainForm::ConvertWizBtnClick);
  connect(list, &QTreeWidget::itemSelectionChanged, this, &TSylvoDVDMainForm::VobListViewSelectItem);
  // VobPopupMenuPopup runs before each popup; the menu then opens at the clicked point, mapped
  // from viewport to screen coordinates.
  connect(list, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    VobPopupMenuPopup();
    VobPopupMenu->popup(ui->VobListView->viewport()->mapToGlobal(at));
  });
  connect(ui->OutputProfileComboBox, &QComboBox::currentIndexChanged, this,
          &TSylvoDVDMainForm::OutputProfileComboBoxChange);
  connect(ui->PropertyBtn, &QToolButton::clicked, this, &TSylvoDVDMainForm::PropertiesMenuItemClick);

  BuildMenus();
  // Properties needs a selected item; selecting one enables it.
  ui->PropertyBtn->setEnabled(false);

  // The choosers are replaceable members; their callers check that one is set before calling it
  // and take an empty result as a cancelled choice.
  OpenFileChooser = [this](const QString& folder) {
    return QFileDialog::getOpenFileName(this, QString(), folder,
                                        "IFO file(*.ifo *.IFO);;VOB file(*.vob *.VOB);;Disc image(*.iso *.ISO);;*.*(*)",
                                        nullptr, QFileDialog::DontUseNativeDialog);
  };
  SaveFileChooser = [this](const QString& preset) {
    return QFileDialog::getSaveFileName(this, QString(), preset, "All Files(*.*)(*)", nullptr,
                                        QFileDialog::DontUseNativeDialog);
  };
  FolderChooser = [this](const QString& preset) { return QFileDialog::getExistingDirectory(this, QString(), preset); };

  // Runs last, once the widgets, menus and choosers exist, because it fills the profile box and
  // sizes it from its font.
  FormCreate();
}

TSylvoDVDMainForm::~TSylvoDVDMainForm() {
  // FormDestroy: every line's item, then the codec log window (a child).
  QTreeWidget* list = ui->VobListView;
  // Each role is cleared after the item is taken out, so no line still holds a freed address when
  // the lines go with the widgets.
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* line = list->topLevelItem(i);
    _VOB_INFO* item = ItemOf(line);
    line->setData(0, kItemRole, QVariant());
    delete item;
  }
  setAcceptDrops(false);
  delete CodecLogWindow;  // clears CodecLogWindow itself
  // The engine's scan controls and language pointer are cleared before the gauge, label and
  // Language they point at are destroyed.
  SetScanControls(nullptr, nullptr);
  EngineSetLanguage(nullptr);
  delete fcImager1;
  delete ui;
}

void TSylvoDVDMainForm::FormCreate() {
  // A language that fails to load is reported, yet start-up goes on and the engine is still given
  // Language.
  if (!SylvoLoadBuiltinLanguage(Language)) ShowMessageBox(this, "Failed to load language!", "ERROR", MB_OK);
  EngineSetLanguage(&Language);
  InstallWindowHost();
  CodecLogRememberCallback();
  setWindowTitle("Sylvo Disc Studio");
  ServicesInitResources();
  LoadSkin();
  QString refused_folder;
  // On refusal refused_folder holds the stored folder and OutputFolder a fallback, which the box
  // names; size - 1 because the buffer keeps one byte for the terminating zero.
  if (!LoadOutputDirectory(OutputFolder, &refused_folder))
    ShowMessageBox(this,
                   QString("The output folder in the settings is too long! It has %1 bytes; at most %2 fit. New "
                           "output files go to \"%3\" instead.")
                       .arg(refused_folder.toUtf8().size())
                       .arg(OutputFolder.size - 1)
                       .arg(QString::fromUtf8(OutputFolder.data)),
                   "ERROR", MB_OK | MB_ICONERROR);
  // The engine gets the folder only once it is settled, whether the stored one was taken or
  // refused.
  opt_set_output_folder(OutputFolder.data);
  SetProgramFolder(QCoreApplication::applicationDirPath().toStdString());
  BuildOutputProfileMenus();
  InstallEngineCopy();
  // Templates every new item is made from in AddSourceItem; they must be filled before any item
  // exists.
  InitSourceSettings(&SourceTemplate);
  InitConvertSettings(&ConvertTemplate);
  InitConvertSettingsExtras(&ConvertTemplate);
  BuildBSplineTable();
  setAcceptDrops(true);
  QComboBox* box = ui->OutputProfileComboBox;
  // Blocked so clearing and refilling the box does not fire OutputProfileComboBoxChange and push a
  // profile onto the selected items.
  QSignalBlocker quiet(box);
  box->clear();
  // The table ends at an entry with a null Name; each row's data is its index in the table, which
  // SelectedComboProfile and ShowProfileOf use to map rows to profiles.
  for (int i = 0; opt_output_profiles[i].Name; ++i)
    box->addItem(QString::asprintf("%s (*.%s)", opt_output_profiles[i].Name, opt_output_profiles[i].Extension), i);
  // The first profile is the starting choice; the blocker is still in force, so no item receives
  // it.
  box->setCurrentIndex(0);
  // Every line whole, in the box and in its list: the names differ at both
  // ends, so a cut or elided line may read as another profile. The box's own
  // size hint leaves out what a skin's frame takes, so the room is worked
  // out from the widest line with space for the frame and the arrow.
  int widest = 0;
  for (int i = 0; i < box->count(); ++i)
    widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
  // With a widest text of 300 pixels the box becomes at least 348 wide, unless its minimum width
  // is already larger.
  box->setMinimumWidth(std::max(box->minimumWidth(), widest + kProfileBoxChrome));
  box->view()->setTextElideMode(Qt::ElideNone);
  // The popup list is made as wide as its widest row plus its frame on both sides, so with elision
  // off no row is cut.
  box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) + 2 * box->view()->frameWidth());
}

_VOB_INFO* TSylvoDVDMainForm::ItemOf(QTreeWidgetItem* line) {
  if (!line) return nullptr;
  // A line whose role was cleared holds an empty QVariant, which converts to 0, so ItemOf returns
  // null for it as for a null line.
  return reinterpret_cast<_VOB_INFO*>(line->data(0, kItemRole).value<quintptr>());
}

void TSylvoDVDMainForm::GetSelectedItems(_Array<QTreeWidgetItem*>& array) const {
  array.Clear();
  QTreeWidget* list = ui->VobListView;
  // Lines are walked in list order, so the first entry is the topmost selected line, not the one
  // selected first.
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->isSelected()) array.Add(list->topLevelItem(i));
}

std::vector<_VOB_INFO*> TSylvoDVDMainForm::SelectedItemRecords() const {
  _Array<QTreeWidgetItem*> lines(512);
  GetSelectedItems(lines);
  std::vector<_VOB_INFO*> items;
  // Lines whose role has been cleared are skipped, so the vector can be shorter than the
  // selection.
  for (int32_t i = 0; i < lines.count; ++i)
    if (_VOB_INFO* item = ItemOf(lines.items[i])) items.push_back(item);
  return items;
}

std::vector<_VOB_INFO*> TSylvoDVDMainForm::ItemRecords() const {
  std::vector<_VOB_INFO*> items;
  QTreeWidget* list = ui->VobListView;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (_VOB_INFO* item = ItemOf(list->topLevelItem(i))) items.push_back(item);
  return items;
}

void TSylvoDVDMainForm::KeepDestinationsDistinct() {
  std::vector<std::string> refused;
  // Only the items KeepOutputNamesDistinct hands back get their lines redrawn; the names it could
  // not make distinct come back as reasons in refused.
  for (_VOB_INFO* item : KeepOutputNamesDistinct(ItemRecords(), &refused)) UpdateItemCaption(item->ListItem);
  ShowRefusals(refused);
}

void TSylvoDVDMainForm::ShowRefusals(const std::vector<std::string>& refused) {
  if (refused.empty()) return;
  QString text;
  // All reasons go into one box, one reason per line.
  for (const std::string& why : refused) text += (text.isEmpty() ? "" : "\n") + QString::fromStdString(why);
  ShowMessageBox(this, text, "ERROR", MB_OK | MB_ICONERROR);
}

void TSylvoDVDMainForm::UpdateItemCaption(QTreeWidgetItem* line) {
  _VOB_INFO* item = ItemOf(line);
  if (!item) return;
  ItemTexts texts = MakeItemTexts(*item);
  line->setText(0, QString::fromStdString(texts.caption));
  line->setText(1, QString::fromStdString(texts.target));
  line->setText(2, QString::fromStdString(texts.duration));
  line->setText(3, QString::fromStdString(texts.destination));
  // Every change of an item's settings ends here: the profile box follows
  // the selected item's profile, whichever way it was changed (the box, a
  // menu, the wizard, a refusal).
  if (line->isSelected()) {
    const std::vector<_VOB_INFO*> selected = SelectedItemRecords();
    // Only the topmost selected item drives the box, as in VobListViewSelectItem; a change to
    // another selected item leaves the box as it is.
    if (!selected.empty() && selected[0] == item) ShowProfileOf(*item);
  }
}

void TSylvoDVDMainForm::ShowProfileOf(const _VOB_INFO& item) {
  const _OUTPUT_PROFILE* profile = FindOutputProfile(item.EncOptions.profile_name);
  // A profile name that is not in the table leaves the box unchanged.
  if (!profile) return;
  // Blocked so showing the item's profile does not fire OutputProfileComboBoxChange and apply that
  // profile back to every selected item.
  QSignalBlocker quiet(ui->OutputProfileComboBox);
  const int row = ui->OutputProfileComboBox->findData(static_cast<int>(profile - opt_output_profiles));
  if (row >= 0) ui->OutputProfileComboBox->setCurrentIndex(row);
}

const _OUTPUT_PROFILE* TSylvoDVDMainForm::SelectedComboProfile() const {
  QVariant data = ui->OutputProfileComboBox->currentData();
  bool ok = false;
  int index = data.toInt(&ok);
  // Rejects a box with no current row, whose data does not convert, and any index outside the
  // table.
  if (!ok || index < 0 || index >= OUTPUT_PROFILE_COUNT) return nullptr;
  return &opt_output_profiles[index];
}

QTreeWidgetItem* TSylvoDVDMainForm::AddItemLine(std::unique_ptr<_VOB_INFO> item) {
  auto* line = new QTreeWidgetItem(QStringList{QString(), QString(), QString(), QString()});
  line->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  // New lines start checked, so ConvertWizBtnClick takes them until the user unchecks them.
  line->setCheckState(0, Qt::Checked);
  // ListItem is set before ownership passes to the line's role, so code holding only the item can
  // reach its line.
  item->ListItem = line;
  line->setData(0, kItemRole, QVariant::fromValue(reinterpret_cast<quintptr>(item.release())));
  ui->VobListView->addTopLevelItem(line);
  UpdateItemCaption(line);
  return line;
}

bool TSylvoDVDMainForm::AddSourceItem(const QString& path, bool is_ifo, bool with_scan_controls, bool open_wizard) {
  // The gauge is attached while MakeSourceItem reads the source and detached again on both return
  // paths.
  if (with_scan_controls) AttachScanControls(true);
  std::unique_ptr<_VOB_INFO> item =
      MakeSourceItem(path.toStdString(), is_ifo, &SourceTemplate, ConvertTemplate, SelectedComboProfile());
  if (!item) {
    AttachScanControls(false);
    return false;
  }
  bool was_empty = ui->VobListView->topLevelItemCount() == 0;
  QTreeWidgetItem* line = AddItemLine(std::move(item));
  // The first line must wipe the empty-list picture, so a repaint is asked for.
  if (was_empty) ui->VobListView->viewport()->update();
  // Only a result of 1 from the wizard changes the caption; any other result keeps the item as it
  // was made.
  if (open_wizard && OpenOptionsWizard(ItemOf(line)) == 1) UpdateItemCaption(line);
  // Runs after the wizard, so a destination the wizard set is checked against the other items.
  KeepDestinationsDistinct();
  // Adds the line to the selection without clearing it; the selection signal then updates the
  // buttons and the profile box.
  line->setSelected(true);
  AttachScanControls(false);
  return true;
}

void TSylvoDVDMainForm::AttachScanControls(bool attached) {
  SetScanControls(attached ? MainGauge : nullptr, attached ? CapacityText : nullptr);
  // Idle, the gauge would stand in the status bar as an empty box.
  MainGauge->setVisible(attached);
}

void TSylvoDVDMainForm::OpenSourceFile(const QString& path) {
  const std::string name = path.toStdString();
  const bool is_ifo = IsIfoFileName(name);
  // An IFO file, or anything that is not a disc image, becomes one item with the gauge and the
  // wizard.
  if (is_ifo || !IsDiscImageFile(name)) {
    AddSourceItem(path, is_ifo, true, true);
    return;
  }
  // A disc image opens as a disc: one item per title set.
  AttachScanControls(true);
  std::vector<std::string> ifos;
  if (ListDiscImageTitleSets(name, &ifos)) AddDiscItems(ifos, true);
  AttachScanControls(false);
}

void TSylvoDVDMainForm::Open1Click() {
  QString path = OpenFileChooser ? OpenFileChooser(LastOpenFolder()) : QString();
  if (path.isEmpty()) return;
  // Kept quietly: a folder that could not be stored only means the next
  // Open starts in the documents folder, not worth a box on every Open.
  SaveLastOpenFolder(QFileInfo(path).absolutePath());
  OpenSourceFile(path);
}

// Reached by a queued call from dropEvent; it opens the path like Open does, but does not remember
// its folder.
void TSylvoDVDMainForm::DropFile(const QString& path) {
  if (path.isEmpty()) return;
  OpenSourceFile(path);
}

void TSylvoDVDMainForm::AddDiscItems(const std::vector<std::string>& ifos, bool with_scan_controls) {
  QTreeWidget* list = ui->VobListView;
  std::vector<_VOB_INFO*> added;
  for (const std::string& ifo : ifos)
    if (AddSourceItem(QString::fromStdString(ifo), true, with_scan_controls, false))
      if (_VOB_INFO* item = ItemOf(list->topLevelItem(list->topLevelItemCount() - 1))) added.push_back(item);
  // One wizard per disc, for its first item; on Finish that disc's other
  // items take its option record. Cancelled, each keeps its own settings.
  if (added.empty() || OpenOptionsWizard(added[0]) != 1) return;
  // The selection is rebuilt to hold only this disc's items, which AddSourceItem had been adding
  // to it one by one.
  list->clearSelection();
  std::vector<std::string> refused = CopyFirstItemSettings(added, CopyFromFirst::WholeRecord);
  // Comes after the copy, since copying one option record to every item can give them the same
  // destinations.
  KeepDestinationsDistinct();
  for (_VOB_INFO* item : added) {
    UpdateItemCaption(item->ListItem);
    item->ListItem->setSelected(true);
  }
  ShowRefusals(refused);
}

void TSylvoDVDMainForm::OpenDVDRoot1Click() {
  // Mounted discs open without the gauge; each mounted disc that has title sets gets its own
  // wizard.
  for (const DiscMount& mount : DiscMounts()) AddDiscItems(FindTitleSetIfos(mount.root), false);
}

void TSylvoDVDMainForm::DeleteMenuItemClick() {
  _Array<QTreeWidgetItem*> lines(512);
  GetSelectedItems(lines);
  for (int32_t i = 0; i < lines.count; ++i) {
    QTreeWidgetItem* line = lines.items[i];
    // The item is freed while the line still holds its address; deleting the QTreeWidgetItem also
    // takes it out of the tree.
    delete ItemOf(line);
    line->setData(0, kItemRole, QVariant());
    delete line;
  }
  // With the last line gone, a repaint brings back the disc picture.
  if (ui->VobListView->topLevelItemCount() == 0) ui->VobListView->viewport()->update();
}

void TSylvoDVDMainForm::ClipBtnClick() {
  _Array<QTreeWidgetItem*> lines(512);
  GetSelectedItems(lines);
  // Only the topmost selected item is clipped; the others are deselected so the list shows which
  // one.
  if (lines.count == 0 || !ItemOf(lines.items[0])) {
    ShowMessageBox(this, "There is no selected DVD video item to clip and convert! Please select DVD video item!",
                   "WARNING", MB_OK);
    return;
  }
  QTreeWidgetItem* first = lines.items[0];
  ui->VobListView->clearSelection();
  first->setSelected(true);
  TSylvoDVD2VCDForm window(this, 0, ItemOf(first));
  // Modal: exec returns only once the clip window closes, and the window works on the item through
  // its address.
  window.exec();
}

void TSylvoDVDMainForm::ConvertWizBtnClick() {
  std::vector<_VOB_INFO*> items;
  QTreeWidget* list = ui->VobListView;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem* line = list->topLevelItem(i);
    // Checked lines are converted, not selected ones; a checked line whose role was cleared is
    // skipped.
    if (line->checkState(0) != Qt::Checked) continue;
    if (_VOB_INFO* item = ItemOf(line)) items.push_back(item);
  }
  // Pressing Convert and seeing nothing happen looks like a fault: say why,
  // as Clip does.
  if (items.empty()) {
    ShowMessageBox(this, "There is no checked DVD video item to convert! Please check DVD video item!", "WARNING",
                   MB_OK);
    return;
  }
  // Never two items into one file, whatever happened to the names since.
  KeepDestinationsDistinct();
  ConvertCheckedItems(this, items);
}

void TSylvoDVDMainForm::Exit1Click() { close(); }

void TSylvoDVDMainForm::Option1Click() { VobPopupMenuPopup(); }

void TSylvoDVDMainForm::VobListViewSelectItem() {
  // The selection has just changed, so the popup menu is brought up to date with it before the
  // buttons are set.
  VobPopupMenuPopup();
  std::vector<_VOB_INFO*> items = SelectedItemRecords();
  // Counts lines, not items: a selected line without an item still enables Delete so it can be
  // removed, while the profile box stays as it was.
  bool any = !ui->VobListView->selectedItems().isEmpty();
  if (!any) {
    ui->DeleteBtn->setEnabled(false);
    ui->PropertyBtn->setEnabled(false);
    return;
  }
  if (!items.empty()) ShowProfileOf(*items[0]);
  ui->DeleteBtn->setEnabled(true);
  ui->PropertyBtn->setEnabled(true);
}

// Fires only on user changes, because FormCreate and ShowProfileOf block the box's signals
// whenever code sets it.
void TSylvoDVDMainForm::OutputProfileComboBoxChange() { ApplyProfileToSelection(SelectedComboProfile()); }

void TSylvoDVDMainForm::ApplyProfileToSelection(const _OUTPUT_PROFILE* profile) {
  if (!profile) return;
  std::vector<_VOB_INFO*> items = SelectedItemRecords();
  // Items that could not take the profile are explained by the reasons in refused.
  std::vector<std::string> refused = ApplyProfileToItems(items, profile);
  // Captions are redrawn first; UpdateItemCaption moves the box back to the first selected item's
  // profile, which after a refusal can differ from the one chosen.
  for (_VOB_INFO* item : items) UpdateItemCaption(item->ListItem);
  KeepDestinationsDistinct();
  ShowRefusals(refused);
}

void TSylvoDVDMainForm::Choosedefaultoutputdirectory1Click() {
  QString folder = FolderChooser ? FolderChooser(QString::fromUtf8(OutputFolder.data)) : QString();
  if (folder.isEmpty()) return;
  QByteArray utf8 = folder.toUtf8();
  // A folder that does not fit the buffer would be cut into another folder:
  // refused, and the output folder stays as it was.
  if (utf8.size() >= OutputFolder.size) {
    ShowMessageBox(this,
                   QString("The output folder is too long! It has %1 bytes; at most %2 fit. The output folder stays "
                           "\"%3\".")
                       .arg(utf8.size())
                       .arg(OutputFolder.size - 1)
                       .arg(QString::fromUtf8(OutputFolder.data)),
                   "ERROR", MB_OK | MB_ICONERROR);
    return;
  }
  // The +1 copies the zero that QByteArray keeps after its data.
  std::memcpy(OutputFolder.data, utf8.constData(), static_cast<size_t>(utf8.size()) + 1);
  // A failed save is reported, yet the new folder is still used for the rest of this run.
  if (QString reason; !SaveOutputDirectory(folder, &reason))
    ShowMessageBox(this, UnsavedSettingText("output folder", reason), "ERROR", MB_OK | MB_ICONERROR);
  opt_set_output_folder(OutputFolder.data);
}

void TSylvoDVDMainForm::Gotooutputfolder1Click() {
  std::vector<_VOB_INFO*> items = SelectedItemRecords();
  // Uses the topmost selected item only, and does nothing while that item has no output name.
  if (items.empty() || !items[0]->EncOptions.output_file[0]) return;
  GoToOutputFolder(QString::fromUtf8(items[0]->EncOptions.output_file), this);
}

void TSylvoDVDMainForm::Skin1Click() {
  TTAVISelSkinForm chooser(this, SkinTable);
  chooser.exec();
}

void TSylvoDVDMainForm::ViewCodecLogs1Click() {
  // Made once; the window is given &CodecLogWindow and clears it when it goes, as the destructor
  // relies on, so a later click makes a new one.
  if (!CodecLogWindow) CodecLogWindow = new TTAVIVideoLogForm(this, &CodecLogWindow);
  CodecLogWindow->show();
  CodecLogWindow->raise();
}

void TSylvoDVDMainForm::About1Click() {
  TAboutForm about(this);
  about.exec();
}

bool TSylvoDVDMainForm::event(QEvent* event) {
  // ApplicationHint: the hint of the control under the mouse.
  if (event->type() == QEvent::StatusTip) {
    // Returning true keeps QMainWindow from handling the tip itself; the left status panel shows
    // it instead.
    ApplicationHint(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

bool TSylvoDVDMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->VobListView->viewport()) {
    if (event->type() == QEvent::Paint) VobListViewCustomDraw();
    if (event->type() == QEvent::Resize) VobListViewResize();
  }
  // The event is never consumed, so the list still does its own painting and resizing.
  return QMainWindow::eventFilter(watched, event);
}

void TSylvoDVDMainForm::ApplicationHint(const QString& hint) { TotalStatusPanel->setText(hint); }

void TSylvoDVDMainForm::VobListViewResize() {
  // A resize moves the centre, so the empty list's picture is drawn again in its new place.
  if (ui->VobListView->topLevelItemCount() == 0) ui->VobListView->viewport()->update();
}

void TSylvoDVDMainForm::VobListViewCustomDraw() {
  // With items the list draws itself on its own background.
  if (ui->VobListView->topLevelItemCount() != 0) return;
  QWidget* viewport = ui->VobListView->viewport();
  QPainter painter(viewport);
  QRect area = viewport->rect();
  // In a 400×300 viewport the 160-pixel picture lands at left 120 and top 80, which is 70 plus 10
  // and so a little below centre.
  int left = area.width() / 2 - fcImager1->width() / 2;
  int top = area.height() / 2 - fcImager1->height() / 2 + 10;
  painter.drawPixmap(left, top, *fcImager1);
}

void TSylvoDVDMainForm::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag carrying URLs is accepted; dropEvent then decides what can be opened.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TSylvoDVDMainForm::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  event->acceptProposedAction();
  // Only the first file of a drop counts; one that is not a local file adds nothing.
  if (urls.isEmpty() || !urls.first().isLocalFile()) return;
  // The item is made (and its wizard shown) once the drop has ended, so the
  // program the files came from is not held waiting on a modal window.
  QString path = urls.first().toLocalFile();
  // The path is captured by value because the drop event and its mime data are gone by the time
  // the queued call runs.
  QMetaObject::invokeMethod(
      this, [this, path] { DropFile(path); }, Qt::QueuedConnection);
}
