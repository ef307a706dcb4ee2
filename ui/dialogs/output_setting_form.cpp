#include "ui/dialogs/output_setting_form.h"

#include <QPushButton>

#include "ui/dialogs/modal_result.h"
#include "ui/dialogs/placement.h"
#include "ui_output_setting_form.h"

TSylvoOutputSettingForm::TSylvoOutputSettingForm(QWidget* owner, _CONVERT_SETTINGS* settings)
    : QDialog(owner), Settings(settings), ui_(std::make_unique<Ui::TSylvoOutputSettingForm>()) {
  ui_->setupUi(this);
  connect(ui_->OkButton, &QPushButton::clicked, this, [this] { done(kModalOk); });
  connect(ui_->CancelButton, &QPushButton::clicked, this, &TSylvoOutputSettingForm::reject);
  FormCreate();
  CentreOnScreen(this);
}

TSylvoOutputSettingForm::~TSylvoOutputSettingForm() = default;

// The controls are fixed by the form; there is nothing to fill in.
void TSylvoOutputSettingForm::FormCreate() {}

void TSylvoOutputSettingForm::reject() { done(kModalCancel); }
