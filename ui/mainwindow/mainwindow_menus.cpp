// The main menu, the list's popup menu and the run-time submenus (output
// profiles, audio languages, subtitles and the three never-visible radio
// menus), and what their entries do to the selected items.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>

#include "encoder/profiles.h"
#include "ui/items/item_maker.h"
#include "ui/items/item_menus.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/services/shell.h"
#include "ui_mainwindow.h"

// Adds a captioned action to the menu and gives it an object name so it can be found by name. A
// null handler leaves it unconnected, so the caller can connect a lambda instead, as the Help
// entries do.
QAction* TSylvoDVDMainForm::AddEntry(QMenu* menu, const char* object_name, const QString& caption,
                                     void (TSylvoDVDMainForm::*handler)()) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(object_name);
  if (handler) connect(action, &QAction::triggered, this, handler);
  return action;
}

// The same caption goes into both the main menu and the popup. Each submenu and its menuAction
// share one object name. Each radio group is parented to its submenu, so it lives as long as that
// submenu, and each group is exclusive so at most one entry is checked.
TSylvoDVDMainForm::SubmenuPair TSylvoDVDMainForm::AddSubmenuPair(QMenu* main, QMenu* popup, const char* main_name,
                                                                 const char* popup_name, const QString& caption) {
  SubmenuPair pair;
  pair.main = main->addMenu(caption);
  pair.main->setObjectName(main_name);
  pair.main->menuAction()->setObjectName(main_name);
  pair.popup = popup->addMenu(caption);
  pair.popup->setObjectName(popup_name);
  pair.popup->menuAction()->setObjectName(popup_name);
  pair.main_group = new QActionGroup(pair.main);
  pair.popup_group = new QActionGroup(pair.popup);
  pair.main_group->setExclusive(true);
  pair.popup_group->setExclusive(true);
  return pair;
}

// Removes and deletes every action in both submenus but keeps the submenus and their groups, so
// the pair can be refilled. It is used before rebuilding the profile and track menus. Both menus
// must already exist, that is, the pair must come from AddSubmenuPair.
void TSylvoDVDMainForm::ClearSubmenu(SubmenuPair& pair) {
  for (QMenu* menu : {pair.main, pair.popup}) {
    for (QAction* action : menu->actions()) {
      menu->removeAction(action);
      delete action;
    }
  }
}

// Builds the whole menu bar and the list's popup. Every entry that needs a selection goes into
// per_item_entries_ as a pair of main and popup actions. Popup-only entries have a null main,
// which SetAvailable skips. At the end everything is disabled, as nothing is selected at start-up.
void TSylvoDVDMainForm::BuildMenus() {
  QMenuBar* bar = ui->MainMenu1;
  VobPopupMenu = new QMenu(this);
  VobPopupMenu->setObjectName("VobPopupMenu");

  QMenu* file = bar->addMenu("File");
  file->setObjectName("File1");
  AddEntry(file, "Open1", "Open ...", &TSylvoDVDMainForm::Open1Click);
  AddEntry(file, "OpenDVDRoot1", "Open DVD Root", &TSylvoDVDMainForm::OpenDVDRoot1Click);
  file->addSeparator();
  AddEntry(file, "Exit1", "Exit", &TSylvoDVDMainForm::Exit1Click);

  QMenu* option = bar->addMenu("Option");
  option->setObjectName("Option1");
  // Option1Click runs each time the Option menu is about to open, not when an entry is chosen.
  connect(option, &QMenu::aboutToShow, this, &TSylvoDVDMainForm::Option1Click);

  QMenu* popup = VobPopupMenu;
  AddEntry(popup, "AddFile1", "Add File ...", &TSylvoDVDMainForm::Open1Click);
  QAction* remove = AddEntry(popup, "DeleteMenuItem", "Delete selected item", &TSylvoDVDMainForm::DeleteMenuItemClick);
  QAction* go =
      AddEntry(popup, "Gotooutputfolder1", "Go to output folder ...", &TSylvoDVDMainForm::Gotooutputfolder1Click);
  popup->addSeparator();
  // "Delete selected item" and "Go to output folder" exist only in the popup, so their main half
  // is null.
  per_item_entries_.push_back({nullptr, remove});
  per_item_entries_.push_back({nullptr, go});

  per_item_entries_.push_back(
      {AddEntry(option, "Chooseoutputfilename1", "Choose output filename", &TSylvoDVDMainForm::OutputFileMenuItemClick),
       AddEntry(popup, "OutputFileMenuItem", "Choose output filename", &TSylvoDVDMainForm::OutputFileMenuItemClick)});
  // The audio and subtitle pairs are left out of per_item_entries_; SetTrackMenusEnabled switches
  // them as whole submenus instead.
  profile_menus_ = AddSubmenuPair(option, popup, "Chooseoutputtype1", "OutputTypeMenuItem", "Choose output profile");
  audio_menus_ = AddSubmenuPair(option, popup, "ChooseAudioLanuage1", "ChooseAudiolanguage1", "Choose Audio Language");
  subtitle_menus_ = AddSubmenuPair(option, popup, "ChooseSubtitle1", "ChooseSubtitle2", "Choose Subtitle");
  frame_rate_menus_ =
      AddSubmenuPair(option, popup, "Chooseoutputframerate1", "OutputFrameMenuItem", "Choose output frame rate");
  split_menus_ = AddSubmenuPair(option, popup, "ChooseSplitmode1", "SplitModeMenuItem", "Choose Split mode");
  ratio_menus_ = AddSubmenuPair(option, popup, "ChooseConvertRatio1", "ConvertRatioMenuItem", "Choose Convert Ratio");
  for (SubmenuPair* pair : {&profile_menus_, &frame_rate_menus_, &split_menus_, &ratio_menus_})
    per_item_entries_.push_back({pair->main->menuAction(), pair->popup->menuAction()});
  // Needs the frame rate, split and ratio pairs made just above, because it fills them and hides
  // them.
  BuildHiddenMenus();
  // A group's triggered signal passes the chosen action, so one handler serves both the main menu
  // and the popup.
  connect(profile_menus_.main_group, &QActionGroup::triggered, this, &TSylvoDVDMainForm::OutputProfileMenuClick);
  connect(profile_menus_.popup_group, &QActionGroup::triggered, this, &TSylvoDVDMainForm::OutputProfileMenuClick);
  connect(audio_menus_.main_group, &QActionGroup::triggered, this, &TSylvoDVDMainForm::AudioMenuClick);
  connect(audio_menus_.popup_group, &QActionGroup::triggered, this, &TSylvoDVDMainForm::AudioMenuClick);
  connect(subtitle_menus_.main_group, &QActionGroup::triggered, this, &TSylvoDVDMainForm::SubtitleMenuClick);
  connect(subtitle_menus_.popup_group, &QActionGroup::triggered, this, &TSylvoDVDMainForm::SubtitleMenuClick);

  // The entries that open the options wizard on the first selected item.
  const struct {
    const char* main_name;
    const char* popup_name;
    const char* caption;
    void (TSylvoDVDMainForm::*handler)();
  } wizard_entries[] = {
      {"Setoutputframesize2", "Setoutputframesize1", "Set output frame size ...",
       &TSylvoDVDMainForm::Setoutputframesize1Click},
      {"Setoutputframerate2", "Setoutputframerate1", "Set output frame rate ...",
       &TSylvoDVDMainForm::Setoutputframerate1Click},
      {"Setoutputaudisosmaplesrate2", "Setoutputaudisosmaplesrate1", "Set output audiso smaples rate ...",
       &TSylvoDVDMainForm::Setoutputaudisosmaplesrate1Click},
      {"Properties1", "PropertiesMenuItem", "Properties", &TSylvoDVDMainForm::PropertiesMenuItemClick},
  };
  // Each wizard entry is made once in each menu with the same handler and stored as one per-item
  // pair.
  for (const auto& entry : wizard_entries)
    per_item_entries_.push_back({AddEntry(option, entry.main_name, entry.caption, entry.handler),
                                 AddEntry(popup, entry.popup_name, entry.caption, entry.handler)});
  popup->addSeparator();
  QAction* clip = AddEntry(popup, "ClipConvert1", "Clip && Convert Video ...", &TSylvoDVDMainForm::ClipBtnClick);
  per_item_entries_.push_back({nullptr, clip});
  AddEntry(popup, "ConvertAll1", "Convert All Checked Video Item", &TSylvoDVDMainForm::ConvertWizBtnClick);

  option->addSeparator();
  AddEntry(option, "Skin1", "Change Skin ...", &TSylvoDVDMainForm::Skin1Click);
  AddEntry(option, "Choosedefaultoutputdirectory1", "Choose default output directory ...",
           &TSylvoDVDMainForm::Choosedefaultoutputdirectory1Click);

  QMenu* tools = bar->addMenu("Tools");
  tools->setObjectName("Tools1");
  AddEntry(tools, "ViewCodecLogs1", "View Codec Logs ...", &TSylvoDVDMainForm::ViewCodecLogs1Click);
  AddEntry(tools, "PSPVideoTransfer1", "PSP Video Transfer", &TSylvoDVDMainForm::PSPVideoTransfer1Click);

  QMenu* help = bar->addMenu("Help");
  help->setObjectName("Help1");
  // The Help, Support and Home entries use lambdas because OpenHelp, OpenSupport and OpenHome take
  // the window as an argument rather than matching the void() handler form.
  connect(AddEntry(help, "Help2", "Help", nullptr), &QAction::triggered, this, [this] { OpenHelp(this); });
  connect(AddEntry(help, "Support1", "Support", nullptr), &QAction::triggered, this, [this] { OpenSupport(this); });
  connect(AddEntry(help, "Home1", "Home", nullptr), &QAction::triggered, this, [this] { OpenHome(this); });
  AddEntry(help, "About1", "About", &TSylvoDVDMainForm::About1Click);

  // Entries listed in unavailable_ are disabled here, and SetAvailable keeps them disabled later.
  for (QAction* action : unavailable_) action->setEnabled(false);
  SetPerItemEnabled(false);
  SetTrackMenusEnabled(false);
}

// Each kHiddenMenuEntries row becomes one checkable action in both menus of the pair its field
// selects. Rows for any field other than frame rate index or split mode go to the ratio pair. The
// action's data is the row's index in the table, which HiddenMenuClick and VobPopupMenuPopup read
// back.
void TSylvoDVDMainForm::BuildHiddenMenus() {
  for (int i = 0; i < static_cast<int>(std::size(kHiddenMenuEntries)); ++i) {
    const HiddenMenuEntry& entry = kHiddenMenuEntries[i];
    SubmenuPair& pair = entry.field == HiddenMenuField::FrameRateIndex ? frame_rate_menus_
                        : entry.field == HiddenMenuField::SplitMode    ? split_menus_
                                                                       : ratio_menus_;
    for (auto [menu, group] : {std::pair{pair.main, pair.main_group}, std::pair{pair.popup, pair.popup_group}}) {
      QAction* action = menu->addAction(entry.caption);
      action->setCheckable(true);
      action->setData(i);
      group->addAction(action);
    }
  }
  // The three submenus are hidden but still hold their actions and signal connections.
  for (SubmenuPair* pair : {&frame_rate_menus_, &split_menus_, &ratio_menus_}) {
    pair->main->menuAction()->setVisible(false);
    pair->popup->menuAction()->setVisible(false);
    connect(pair->main_group, &QActionGroup::triggered, this, &TSylvoDVDMainForm::HiddenMenuClick);
    connect(pair->popup_group, &QActionGroup::triggered, this, &TSylvoDVDMainForm::HiddenMenuClick);
  }
}

// A null action, the missing half of a popup-only pair, is ignored. An action listed in
// unavailable_ stays disabled even when enabled is true.
void TSylvoDVDMainForm::SetAvailable(QAction* action, bool enabled) {
  if (!action) return;
  bool never = std::find(unavailable_.begin(), unavailable_.end(), action) != unavailable_.end();
  action->setEnabled(enabled && !never);
}

void TSylvoDVDMainForm::SetPerItemEnabled(bool enabled) {
  for (const MenuPair& pair : per_item_entries_) {
    SetAvailable(pair.main, enabled);
    SetAvailable(pair.popup, enabled);
  }
}

// Switches only the submenus' own menuActions, so the entries inside keep their state and stay
// unreachable while the submenu is disabled.
void TSylvoDVDMainForm::SetTrackMenusEnabled(bool enabled) {
  for (SubmenuPair* pair : {&audio_menus_, &subtitle_menus_}) {
    pair->main->menuAction()->setEnabled(enabled);
    pair->popup->menuAction()->setEnabled(enabled);
  }
}

// Refills both profile submenus from opt_output_profiles, which ends at the first row with a null
// Name. A row with Name "X" and Extension "y" gets the caption "X (*.y)". The status tip holds the
// bare name; VobPopupMenuPopup matches it and OutputProfileMenuClick looks it up. All entries
// start unchecked.
void TSylvoDVDMainForm::BuildOutputProfileMenus() {
  ClearSubmenu(profile_menus_);
  for (int i = 0; opt_output_profiles[i].Name; ++i) {
    const _OUTPUT_PROFILE& profile = opt_output_profiles[i];
    QString caption = QString::asprintf("%s (*.%s)", profile.Name, profile.Extension);
    for (auto [menu, group] : {std::pair{profile_menus_.main, profile_menus_.main_group},
                               std::pair{profile_menus_.popup, profile_menus_.popup_group}}) {
      QAction* action = menu->addAction(caption);
      action->setCheckable(true);
      action->setChecked(false);
      action->setStatusTip(QString::fromUtf8(profile.Name));
      group->addAction(action);
    }
  }
}

// The menus show the settings of the first selected item. The track submenus are rebuilt and
// enabled only when exactly one item is selected. With no selection, both the per-item entries and
// the track submenus are disabled and no checks change.
void TSylvoDVDMainForm::VobPopupMenuPopup() {
  std::vector<_VOB_INFO*> items = SelectedItemRecords();
  if (items.empty()) {
    SetPerItemEnabled(false);
    SetTrackMenusEnabled(false);
    return;
  }
  _VOB_INFO* first = items[0];
  SetPerItemEnabled(true);
  if (items.size() == 1) {
    BuildTrackMenus();
    SetTrackMenusEnabled(true);
  } else {
    SetTrackMenusEnabled(false);
  }
  // This runs before the item's values are read for the check marks below.
  NormaliseMenuValues(first);
  QString name = QString::fromUtf8(first->EncOptions.profile_name);
  // The profile entry whose status tip equals the item's profile name, ignoring case, is checked.
  // If no name matches, no profile entry is checked.
  for (QMenu* menu : {profile_menus_.main, profile_menus_.popup}) {
    for (QAction* action : menu->actions())
      action->setChecked(action->statusTip().compare(name, Qt::CaseInsensitive) == 0);
  }
  for (SubmenuPair* pair : {&frame_rate_menus_, &split_menus_, &ratio_menus_}) {
    for (QMenu* menu : {pair->main, pair->popup}) {
      for (QAction* action : menu->actions()) {
        // Every action in these three submenus comes from BuildHiddenMenus, so each one carries a
        // valid table index.
        const HiddenMenuEntry& entry = kHiddenMenuEntries[action->data().toInt()];
        action->setChecked(HiddenMenuValue(*first, entry.field) == entry.value);
      }
    }
  }
}

// Rebuilds the audio and subtitle submenus from the first selected item. Both are cleared first,
// so with no selection they are left empty. Each entry's data is its position k. The entry whose k
// equals the reported checked index is checked, so an index that matches no position checks
// nothing.
void TSylvoDVDMainForm::BuildTrackMenus() {
  ClearSubmenu(audio_menus_);
  ClearSubmenu(subtitle_menus_);
  std::vector<_VOB_INFO*> items = SelectedItemRecords();
  if (items.empty()) return;
  TrackMenuEntries entries = BuildTrackMenuEntries(*items[0]);
  auto fill = [](SubmenuPair& pair, const std::vector<std::string>& captions, int32_t checked) {
    for (auto [menu, group] : {std::pair{pair.main, pair.main_group}, std::pair{pair.popup, pair.popup_group}}) {
      for (size_t k = 0; k < captions.size(); ++k) {
        QAction* action = menu->addAction(QString::fromUtf8(captions[k].c_str()));
        action->setStatusTip(action->text());
        action->setCheckable(true);
        action->setChecked(static_cast<int32_t>(k) == checked);
        action->setData(static_cast<int>(k));
        group->addAction(action);
      }
    }
  };
  fill(audio_menus_, entries.audio, entries.audio_checked);
  fill(subtitle_menus_, entries.subtitles, entries.subtitle_checked);
}

// The entry's position goes to ChooseAudioTrack for the first selected item only.
void TSylvoDVDMainForm::AudioMenuClick(QAction* entry) {
  std::vector<_VOB_INFO*> items = SelectedItemRecords();
  if (!items.empty()) ChooseAudioTrack(items[0], entry->data().toInt());
}

void TSylvoDVDMainForm::SubtitleMenuClick(QAction* entry) {
  std::vector<_VOB_INFO*> items = SelectedItemRecords();
  if (!items.empty()) ChooseSubtitleTrack(items[0], entry->data().toInt());
}

// The index is checked against the table's size before use, and the entry applies to the first
// selected item only.
void TSylvoDVDMainForm::HiddenMenuClick(QAction* entry) {
  std::vector<_VOB_INFO*> items = SelectedItemRecords();
  int index = entry->data().toInt();
  if (!items.empty() && index >= 0 && index < static_cast<int>(std::size(kHiddenMenuEntries)))
    ApplyHiddenMenuEntry(items[0], kHiddenMenuEntries[index]);
}

// The profile is found by the entry's status tip name and then applied to every selected item, as
// the profile box does.
void TSylvoDVDMainForm::OutputProfileMenuClick(QAction* entry) {
  ApplyProfileToSelection(FindOutputProfile(entry->statusTip().toUtf8().constData()));
}

// Works on the first selected item only, and the save dialog starts from that item's current
// output file. A missing chooser, an empty selection or a cancelled dialog changes nothing. When
// the name is accepted, the line is refreshed and the other items' names are kept from colliding
// with it.
void TSylvoDVDMainForm::OutputFileMenuItemClick() {
  std::vector<_VOB_INFO*> items = SelectedItemRecords();
  if (items.empty() || !SaveFileChooser) return;
  QString chosen = SaveFileChooser(QString::fromUtf8(items[0]->EncOptions.output_file));
  if (chosen.isEmpty()) return;
  std::string refused;
  // All the items' records are passed along with the chosen name. On refusal, the single reason is
  // shown in the error box and nothing is refreshed.
  if (!SetItemOutputFile(items[0], chosen.toStdString(), &refused, ItemRecords())) {
    ShowRefusals({refused});
    return;
  }
  UpdateItemCaption(items[0]->ListItem);
  KeepDestinationsDistinct();
}
