// The rectangle dialog: edits the four integers (left, top, right, bottom)
// behind the pad and crop edits of the output options wizard.
#pragma once
#include <QDialog>
#include <cstdint>
#include <memory>

namespace Ui {
class TTAVIRectForm;
}

class TTAVIRectForm : public QDialog {
  Q_OBJECT

 public:
  // Shows the four values in the spin edits. exec() returns kModalOk after
  // "OK" (the fields then hold the edited values) and kModalCancel after
  // "Cancel" or the close box (the fields keep the values given here).
  TTAVIRectForm(QWidget* owner, int32_t left, int32_t top, int32_t right, int32_t bottom);
  ~TTAVIRectForm() override;

  int32_t RectLeft;
  int32_t RectTop;
  int32_t RectRight;
  int32_t RectBottom;

 protected:
  // The close box and Escape end the dialog as "Cancel" does.
  void reject() override;

 private:
  void FormCreate();
  void OkButtonClick();

  std::unique_ptr<Ui::TTAVIRectForm> ui_;
};
