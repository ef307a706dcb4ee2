#include "ui/dialogs/sel_skin_form.h"

#include <QListWidget>
#include <QPushButton>

#include "ui/dialogs/modal_result.h"
#include "ui/dialogs/placement.h"
#include "ui_sel_skin_form.h"

namespace {
// The row's item data: the address of its table entry.
constexpr int kEntryRole = Qt::UserRole;
}  // namespace

TTAVISelSkinForm::TTAVISelSkinForm(QWidget* owner, const SkinEntry* skins)
    : QDialog(owner), Skins(skins), ui_(std::make_unique<Ui::TTAVISelSkinForm>()) {
  ui_->setupUi(this);
  FormCreate();
  connect(ui_->SkinListBox, &QListWidget::itemSelectionChanged, this, &TTAVISelSkinForm::SkinListBoxListBoxClick);
  CentreOnScreen(this);
  connect(ui_->CloseButton, &QPushButton::clicked, this, [this] { done(kModalOk); });
}

TTAVISelSkinForm::~TTAVISelSkinForm() = default;

void TTAVISelSkinForm::FormCreate() {
  for (const SkinEntry* entry = Skins; entry && entry->name; ++entry) {
    auto* item = new QListWidgetItem(QString::fromUtf8(entry->name), ui_->SkinListBox);
    item->setData(kEntryRole, QVariant::fromValue(reinterpret_cast<quintptr>(entry)));
  }
  ui_->SkinListBox->setCurrentRow(-1);
  ui_->SkinListBox->clearSelection();
}

void TTAVISelSkinForm::SkinListBoxListBoxClick() {
  const QList<QListWidgetItem*> selected = ui_->SkinListBox->selectedItems();
  if (selected.isEmpty()) return;
  const auto* entry = reinterpret_cast<const SkinEntry*>(selected.first()->data(kEntryRole).value<quintptr>());
  if (!entry || !entry->style_sheet) return;
  // Applies the look program-wide and stores the name as "SkinName".
  SelectSkin(FindSkin(QString::fromUtf8(entry->name)));
}
