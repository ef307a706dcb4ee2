// The skin chooser: lists the caller's skin table; a click on a name applies
// that skin at once and stores its name as the program's skin. "Close" only
// closes, nothing is undone.
#pragma once
#include <QDialog>
#include <memory>

#include "ui/services/skins.h"

namespace Ui {
class TTAVISelSkinForm;
}

class TTAVISelSkinForm : public QDialog {
  Q_OBJECT

 public:
  // skins: the caller's table (normally SkinTable), ended by an entry with a
  // null name; it must outlive the dialog. exec() returns kModalOk.
  TTAVISelSkinForm(QWidget* owner, const SkinEntry* skins);
  ~TTAVISelSkinForm() override;

  const SkinEntry* Skins;

  // The list's click (mouse or keyboard selection): applies and stores the
  // selected row's skin; without a selected row it does nothing.
  void SkinListBoxListBoxClick();

 private:
  void FormCreate();

  std::unique_ptr<Ui::TTAVISelSkinForm> ui_;
};
