// The main window: the list of source items, the commands that open sources
// and change per-item settings, and the program-wide objects (language text,
// output folder, the two settings templates). The only window made at
// start-up.
#pragma once
#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/array.h"
#include "common/bufferptr.h"
#include "common/settings_records.h"
#include "host/language.h"
#include "ui/items/vob_info.h"

class QAction;
class QActionGroup;
class QDialog;
class TTAVIVideoLogForm;
class QLabel;
class QMenu;
class QProgressBar;
class QTreeWidgetItem;
class TSylvoDiscOutputOptionForm;
struct _OUTPUT_PROFILE;
namespace sylvo_handheld {
class TPSPVideoForm;
}

namespace Ui {
class TSylvoDVDMainForm;
}

class TSylvoDVDMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TSylvoDVDMainForm(QWidget* owner = nullptr);
  ~TSylvoDVDMainForm() override;

  // Start-up: language, skin, output folder, menus, templates, profile box.
  void FormCreate();

  // The selected lines in list order.
  void GetSelectedItems(_Array<QTreeWidgetItem*>& array) const;
  // The selected lines' item records in list order (lines without one left out).
  std::vector<_VOB_INFO*> SelectedItemRecords() const;
  // Every line's item record in list order.
  std::vector<_VOB_INFO*> ItemRecords() const;
  // After a change of output names: no two items write into one file (the
  // later item gets a distinct name, its line refreshed); names that could
  // not be made distinct are said in a box.
  void KeepDestinationsDistinct();
  // A box (caption "ERROR") listing why settings were refused; nothing when
  // the list is empty.
  void ShowRefusals(const std::vector<std::string>& refused);
  // The item record hung on a list line, or null.
  static _VOB_INFO* ItemOf(QTreeWidgetItem* line);
  // Writes a line's four texts from its item (and, for the first selected
  // item, shows its profile in the profile box).
  void UpdateItemCaption(QTreeWidgetItem* line);

  // Item makers.
  void Open1Click();
  void OpenDVDRoot1Click();
  // A file dropped on the window (the first local file of a drop).
  void DropFile(const QString& path);

  // Commands on the list.
  void DeleteMenuItemClick();
  void ClipBtnClick();
  void ConvertWizBtnClick();
  void Exit1Click();
  void Option1Click();
  void VobListViewSelectItem();
  // The empty list shows fcImager1's picture centred 10 pixels below the middle.
  void VobListViewCustomDraw();
  void VobListViewResize();
  // The hint of the control under the mouse, shown in TotalStatusPanel.
  void ApplicationHint(const QString& hint);

  // Per-item menus and the profile box.
  void BuildOutputProfileMenus();
  void VobPopupMenuPopup();
  void BuildTrackMenus();
  void OutputFileMenuItemClick();
  void OutputProfileMenuClick(QAction* entry);
  void AudioMenuClick(QAction* entry);
  void SubtitleMenuClick(QAction* entry);
  void HiddenMenuClick(QAction* entry);
  void OutputProfileComboBoxChange();

  // Program services of the Option, Tools and Help menus and the popup.
  void Choosedefaultoutputdirectory1Click();
  void Gotooutputfolder1Click();
  void Skin1Click();
  void ViewCodecLogs1Click();
  void About1Click();

  // The options wizard's entries: the whole record, or one value shown first.
  void PropertiesMenuItemClick();
  void Setoutputframesize1Click();
  void Setoutputframerate1Click();
  void Setoutputaudisosmaplesrate1Click();
  // Tools > "PSP Video Transfer": the handheld window on the output folder.
  void PSPVideoTransfer1Click();

  // Test seams: how the open, save and folder dialogs ask (empty = cancelled).
  // The open dialog is given the folder it starts in.
  std::function<QString(const QString& folder)> OpenFileChooser;
  std::function<QString(const QString& preset)> SaveFileChooser;
  std::function<QString(const QString& preset)> FolderChooser;
  // How the options wizard and the handheld window are shown, once built and
  // set up (the wizard's start control included). WizardRunner returns 1
  // after Finish and 2 after Cancel. Under QStandardPaths' test mode the
  // defaults show nothing (the wizard counts as cancelled), so no test waits
  // on a modal window it did not ask for.
  std::function<int(TSylvoDiscOutputOptionForm& wizard)> WizardRunner;
  std::function<void(sylvo_handheld::TPSPVideoForm& form)> HandheldRunner;

  _SOURCE_SETTINGS SourceTemplate;    // copied into every new item
  _CONVERT_SETTINGS ConvertTemplate;  // copied into every new item
  _bufferPtr<char> OutputFolder;      // the program's output folder (1024 bytes)
  SylvoMultiLanguage Language;        // the language text

  Ui::TSylvoDVDMainForm* ui;
  QLabel* TotalStatusPanel = nullptr;
  QProgressBar* MainGauge = nullptr;
  QLabel* CapacityText = nullptr;
  QMenu* VobPopupMenu = nullptr;
  TTAVIVideoLogForm* CodecLogWindow = nullptr;  // made on first use and kept

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // One pair of per-item entries: the main menu's and the popup's.
  struct MenuPair {
    QAction* main = nullptr;
    QAction* popup = nullptr;
  };
  // A submenu in both menus with its radio group.
  struct SubmenuPair {
    QMenu* main = nullptr;
    QMenu* popup = nullptr;
    QActionGroup* main_group = nullptr;
    QActionGroup* popup_group = nullptr;
  };

  void BuildMenus();
  void BuildHiddenMenus();
  QAction* AddEntry(QMenu* menu, const char* object_name, const QString& caption, void (TSylvoDVDMainForm::*handler)());
  SubmenuPair AddSubmenuPair(QMenu* main, QMenu* popup, const char* main_name, const char* popup_name,
                             const QString& caption);
  void ClearSubmenu(SubmenuPair& pair);
  void SetPerItemEnabled(bool enabled);
  void SetTrackMenusEnabled(bool enabled);
  void SetAvailable(QAction* action, bool enabled);
  // Reads one source into a new line; false when nothing was added.
  bool AddSourceItem(const QString& path, bool is_ifo, bool with_scan_controls, bool open_wizard);
  // A file chosen with Open or dropped: an IFO file, a disc image (one item
  // per title set) or a plain file.
  void OpenSourceFile(const QString& path);
  // Points the engine's scan hooks at the status bar's gauge and panel (or
  // detaches them), showing the gauge only while attached.
  void AttachScanControls(bool attached);
  // One item per title set of one disc; the wizard once, for the first item,
  // and on Finish its record copied to the disc's other items.
  void AddDiscItems(const std::vector<std::string>& ifos, bool with_scan_controls);
  QTreeWidgetItem* AddItemLine(std::unique_ptr<_VOB_INFO> item);
  const _OUTPUT_PROFILE* SelectedComboProfile() const;
  // Selects the item's profile in the profile box without applying it.
  void ShowProfileOf(const _VOB_INFO& item);
  // The profile on every selected item, from the box or either menu alike.
  void ApplyProfileToSelection(const _OUTPUT_PROFILE* profile);
  // The options wizard on one item, modally; 1 after Finish, 2 after Cancel.
  enum class WizardStart { Source, FrameSize, FrameRate, SampleRate };
  int OpenOptionsWizard(_VOB_INFO* item, WizardStart start = WizardStart::Source);
  // A one-value wizard entry: the wizard on the first selected item, then on
  // Finish its value copied to the other selected items.
  void OpenWizardForOneValue(WizardStart start);

  std::vector<MenuPair> per_item_entries_;  // enabled only with a selection
  std::vector<QAction*> unavailable_;       // windows not in this program yet: stay disabled
  SubmenuPair profile_menus_, audio_menus_, subtitle_menus_;
  SubmenuPair frame_rate_menus_, split_menus_, ratio_menus_;
  QPixmap* fcImager1 = nullptr;  // the picture drawn into the empty list
};
