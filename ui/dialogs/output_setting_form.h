// The output-setting dialog of the clip window: fixed controls for a Video CD
// output. It keeps the clip window's settings pointer but never reads or
// writes through it, so whatever the user changes here is dropped on close.
#pragma once
#include <QDialog>
#include <memory>

#include "common/settings_records.h"

namespace Ui {
class TSylvoOutputSettingForm;
}

class TSylvoOutputSettingForm : public QDialog {
  Q_OBJECT

 public:
  // exec() returns kModalOk after "&Ok" and kModalCancel after "&Cancel" or
  // the close box; neither changes *settings.
  TSylvoOutputSettingForm(QWidget* owner, _CONVERT_SETTINGS* settings);
  ~TSylvoOutputSettingForm() override;

  _CONVERT_SETTINGS* Settings;

 protected:
  void reject() override;

 private:
  void FormCreate();

  std::unique_ptr<Ui::TSylvoOutputSettingForm> ui_;
};
