#include "ui/dialogs/rect_form.h"

#include <QPushButton>
#include <QSpinBox>
#include <limits>

#include "ui/dialogs/modal_result.h"
#include "ui/dialogs/placement.h"
#include "ui_rect_form.h"

TTAVIRectForm::TTAVIRectForm(QWidget* owner, int32_t left, int32_t top, int32_t right, int32_t bottom)
    : QDialog(owner),
      RectLeft(left),
      RectTop(top),
      RectRight(right),
      RectBottom(bottom),
      ui_(std::make_unique<Ui::TTAVIRectForm>()) {
  ui_->setupUi(this);
  // The wizard hands over whatever its edit held; a narrower range would
  // silently change those numbers before the user touched them.
  for (QSpinBox* edit : {ui_->TopSpinEdit, ui_->LeftSpinEdit, ui_->RightSpinEdit, ui_->BottomSpinEdit}) {
    edit->setRange(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  }
  connect(ui_->OkButton, &QPushButton::clicked, this, &TTAVIRectForm::OkButtonClick);
  connect(ui_->CancelButton, &QPushButton::clicked, this, &TTAVIRectForm::reject);
  FormCreate();
  CentreOnScreen(this);
}

TTAVIRectForm::~TTAVIRectForm() = default;

void TTAVIRectForm::FormCreate() {
  ui_->TopSpinEdit->setValue(RectTop);
  ui_->BottomSpinEdit->setValue(RectBottom);
  ui_->LeftSpinEdit->setValue(RectLeft);
  ui_->RightSpinEdit->setValue(RectRight);
}

void TTAVIRectForm::OkButtonClick() {
  // A value still being typed counts as entered.
  for (QSpinBox* edit : {ui_->TopSpinEdit, ui_->LeftSpinEdit, ui_->RightSpinEdit, ui_->BottomSpinEdit}) {
    edit->interpretText();
  }
  RectLeft = ui_->LeftSpinEdit->value();
  RectTop = ui_->TopSpinEdit->value();
  RectRight = ui_->RightSpinEdit->value();
  RectBottom = ui_->BottomSpinEdit->value();
  done(kModalOk);
}

void TTAVIRectForm::reject() { done(kModalCancel); }
