// The skin chooser lists the table's names, applies a clicked skin at once
// and stores its name; a click on no name and "Close" change nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "tests/ui/dialogs/dialog_test_env.h"
#include "ui/dialogs/modal_result.h"
#include "ui/dialogs/sel_skin_form.h"
#include "ui/services/settings.h"
#include "ui/services/skins.h"

namespace {

QListWidget* List(QDialog& d) { return d.findChild<QListWidget*>("SkinListBox"); }

// Clicks the row showing name, as a user does.
void ClickName(QDialog& d, const QString& name) {
  QListWidget* list = List(d);
  const QList<QListWidgetItem*> found = list->findItems(name, Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << name.toStdString();
  const QRect row = list->visualItemRect(found.first());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
}

class SelSkinForm : public ::testing::Test {
 protected:
  void SetUp() override {
    // A known starting look and stored name.
    ASSERT_TRUE(SelectSkin(FindSkin("Morden")));
    ASSERT_EQ(ReadSkinName(), "Morden");
  }
};

TEST_F(SelSkinForm, ListsTheTableNamesAndSelectsNothing) {
  TTAVISelSkinForm form(nullptr, SkinTable);
  EXPECT_EQ(form.windowTitle(), "Select Skin ...");
  EXPECT_EQ(form.Skins, SkinTable);
  QListWidget* list = List(form);
  ASSERT_EQ(list->count(), kSkinCount);
  for (int i = 0; i < kSkinCount; ++i) EXPECT_EQ(list->item(i)->text(), SkinTable[i].name);
  EXPECT_TRUE(list->selectedItems().isEmpty());

  // A table of the caller's ends at its first null name.
  const SkinEntry mine[] = {
      {"Sport", ":/skins/sport.qss"}, {"Cloud", nullptr}, {nullptr, nullptr}, {"After the end", nullptr}};
  TTAVISelSkinForm short_form(nullptr, mine);
  ASSERT_EQ(List(short_form)->count(), 2);
  EXPECT_EQ(List(short_form)->item(1)->text(), "Cloud");
}

TEST_F(SelSkinForm, ClickAppliesAndStoresTheSkinAndCloseUndoesNothing) {
  const QString morden = qApp->styleSheet();
  TTAVISelSkinForm form(nullptr, SkinTable);
  const int result = ExecWith(form, [&] {
    ClickName(form, "Green Morph");
    // Applied and stored at the click, before the dialog ends.
    EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(FindSkin("Green Morph")));
    EXPECT_NE(qApp->styleSheet(), morden);
    EXPECT_EQ(ReadSkinName(), "Green Morph");
    QTest::mouseClick(form.findChild<QPushButton*>("CloseButton"), Qt::LeftButton);
  });
  EXPECT_EQ(result, kModalOk);
  EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(FindSkin("Green Morph")));
  EXPECT_EQ(ReadSkinName(), "Green Morph");

  // A later pick replaces it; the last click wins.
  TTAVISelSkinForm again(nullptr, SkinTable);
  ExecWith(again, [&] {
    ClickName(again, "Ampix #2");
    ClickName(again, "Exclusive");
    again.close();
  });
  EXPECT_EQ(qApp->styleSheet(), SkinStyleSheet(FindSkin("Exclusive")));
  EXPECT_EQ(ReadSkinName(), "Exclusive");
}

TEST_F(SelSkinForm, ClickBelowTheLastNameChangesNothing) {
  const QString before = qApp->styleSheet();
  TTAVISelSkinForm form(nullptr, SkinTable);
  form.show();
  QListWidget* list = List(form);
  list->resize(list->width(), 2000);  // room below the last name
  const QRect last = list->visualItemRect(list->item(list->count() - 1));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 20));
  EXPECT_TRUE(list->selectedItems().isEmpty());
  form.SkinListBoxListBoxClick();  // also when the handler runs without a row
  EXPECT_EQ(qApp->styleSheet(), before);
  EXPECT_EQ(ReadSkinName(), "Morden");
}

TEST_F(SelSkinForm, EntryWithoutAStoredSkinChangesNothing) {
  const QString before = qApp->styleSheet();
  const SkinEntry mine[] = {{"Sport", nullptr}, {nullptr, nullptr}};
  TTAVISelSkinForm form(nullptr, mine);
  form.show();
  ClickName(form, "Sport");
  EXPECT_EQ(List(form)->selectedItems().size(), 1);
  EXPECT_EQ(qApp->styleSheet(), before);
  EXPECT_EQ(ReadSkinName(), "Morden");
}

}  // namespace
