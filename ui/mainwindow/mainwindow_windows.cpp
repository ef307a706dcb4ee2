// The windows the main window opens on its items and from its Tools menu:
// the options wizard (after a source is opened, from "Properties" and from
// the three "Set output ..." entries) and the handheld transfer window.
#include <QStandardPaths>
#include <QTreeWidget>

#include "handheld/pspvideoform.h"
#include "ui/items/item_menus.h"
#include "ui/mainwindow/mainwindow.h"
#include "ui/optionswizard/output_option_form.h"
#include "ui_mainwindow.h"

int TSylvoDVDMainForm::OpenOptionsWizard(_VOB_INFO* item, WizardStart start) {
  if (!item) return 2;
  TSylvoDiscOutputOptionForm wizard(this, item->EncOptions, item->SourceSettings, item->ConvertSettings, &item->Titles);
  switch (start) {
    case WizardStart::Source: break;
    case WizardStart::FrameSize: wizard.FocusControl = wizard.FrameSizeComboBox; break;
    case WizardStart::FrameRate: wizard.FocusControl = wizard.FrameRateComboBox; break;
    case WizardStart::SampleRate: wizard.FocusControl = wizard.SampleRateComboBox; break;
  }
  if (WizardRunner) return WizardRunner(wizard);
  if (QStandardPaths::isTestModeEnabled()) return 2;
  return wizard.ShowModal();
}

void TSylvoDVDMainForm::PropertiesMenuItemClick() {
  std::vector<_VOB_INFO*> items = SelectedItemRecords();
  if (items.empty()) return;
  if (OpenOptionsWizard(items[0]) != 1) return;
  UpdateItemCaption(items[0]->ListItem);
  // The others take the first item's option record; its source and
  // conversion settings stay with the first item.
  std::vector<std::string> refused = CopyFirstItemSettings(items, CopyFromFirst::WholeRecord);
  for (size_t i = 1; i < items.size(); ++i) UpdateItemCaption(items[i]->ListItem);
  KeepDestinationsDistinct();
  ShowRefusals(refused);
}

void TSylvoDVDMainForm::OpenWizardForOneValue(WizardStart start) {
  std::vector<_VOB_INFO*> items = SelectedItemRecords();
  if (items.empty()) return;
  if (OpenOptionsWizard(items[0], start) != 1) return;
  UpdateItemCaption(items[0]->ListItem);
  // The wizard may have renamed the output too.
  KeepDestinationsDistinct();
  CopyFromFirst what = start == WizardStart::FrameSize   ? CopyFromFirst::FrameSize
                       : start == WizardStart::FrameRate ? CopyFromFirst::FrameRate
                                                         : CopyFromFirst::SampleRate;
  CopyFirstItemSettings(items, what);
}

void TSylvoDVDMainForm::Setoutputframesize1Click() { OpenWizardForOneValue(WizardStart::FrameSize); }

void TSylvoDVDMainForm::Setoutputframerate1Click() { OpenWizardForOneValue(WizardStart::FrameRate); }

void TSylvoDVDMainForm::Setoutputaudisosmaplesrate1Click() { OpenWizardForOneValue(WizardStart::SampleRate); }

void TSylvoDVDMainForm::PSPVideoTransfer1Click() {
  sylvo_handheld::TPSPVideoForm form(this, QString::fromUtf8(OutputFolder.data));
  if (HandheldRunner) {
    HandheldRunner(form);
  } else if (!QStandardPaths::isTestModeEnabled()) {
    form.exec();
  }
}
