// The rectangle dialog shows the caller's four values and hands back the
// edited ones only after OK.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <climits>

#include "tests/ui/dialogs/dialog_test_env.h"
#include "ui/dialogs/modal_result.h"
#include "ui/dialogs/rect_form.h"

namespace {

// Both look a child up by object name; findChild returns null when no child has that name.
QSpinBox* Spin(QDialog& d, const char* name) { return d.findChild<QSpinBox*>(name); }
QPushButton* Button(QDialog& d, const char* name) { return d.findChild<QPushButton*>(name); }

// The four values in the form constructor's order: left, top, right, bottom.
struct Rect {
  int32_t left, top, right, bottom;
};

// Reads the form's public result fields, which are what a caller sees once exec() has returned.
Rect Fields(const TTAVIRectForm& f) { return {f.RectLeft, f.RectTop, f.RectRight, f.RectBottom}; }

// Field by field, so a failure names the one value that differs.
void ExpectRect(const Rect& got, const Rect& want) {
  EXPECT_EQ(got.left, want.left);
  EXPECT_EQ(got.top, want.top);
  EXPECT_EQ(got.right, want.right);
  EXPECT_EQ(got.bottom, want.bottom);
}

// Types a new value into a spin edit as a user does: select all, type.
void TypeInto(QSpinBox* spin, const QString& text) {
  // Focus first so the key clicks reach this spin box; selectAll makes the typed text replace the
  // old value, so typing "20" over 16 gives 20 rather than digits added to 16.
  spin->setFocus();
  spin->selectAll();
  QTest::keyClicks(spin, text);
}

TEST(RectForm, FormShowsTheFourValuesInTheirEdits) {
  // Equal corners, all zeros, a negative left, and the 32-bit extremes: each value must come back
  // unclamped, both in the edits and in the fields.
  const Rect cases[] = {{8, 16, 8, 16}, {0, 0, 0, 0}, {-4, 2, 720, 576}, {INT32_MIN, INT32_MAX, -1, 1}};
  for (const Rect& r : cases) {
    TTAVIRectForm form(nullptr, r.left, r.top, r.right, r.bottom);
    EXPECT_EQ(form.windowTitle(), "Set Rectangle");
    EXPECT_EQ(Spin(form, "LeftSpinEdit")->value(), r.left);
    EXPECT_EQ(Spin(form, "TopSpinEdit")->value(), r.top);
    EXPECT_EQ(Spin(form, "RightSpinEdit")->value(), r.right);
    EXPECT_EQ(Spin(form, "BottomSpinEdit")->value(), r.bottom);
    ExpectRect(Fields(form), r);
    // OK without an edit hands back exactly what was given.
    EXPECT_EQ(ExecWith(form, [&] { QTest::mouseClick(Button(form, "OkButton"), Qt::LeftButton); }), kModalOk);
    ExpectRect(Fields(form), r);
  }
}

TEST(RectForm, OkHandsBackTheEditedValues) {
  TTAVIRectForm form(nullptr, 8, 16, 8, 16);
  const int result = ExecWith(form, [&] {
    // Only the top changes, so the fields must read 8, 20, 8, 16: the other three keep their
    // starting values.
    TypeInto(Spin(form, "TopSpinEdit"), "20");
    QTest::mouseClick(Button(form, "OkButton"), Qt::LeftButton);
  });
  EXPECT_EQ(result, kModalOk);
  ExpectRect(Fields(form), {8, 20, 8, 16});

  // Every edit changed, one of them to a negative value, to show each edit maps to its own field.
  TTAVIRectForm all(nullptr, 1, 2, 3, 4);
  EXPECT_EQ(ExecWith(all,
                     [&] {
                       TypeInto(Spin(all, "LeftSpinEdit"), "-10");
                       TypeInto(Spin(all, "TopSpinEdit"), "11");
                       TypeInto(Spin(all, "RightSpinEdit"), "12");
                       TypeInto(Spin(all, "BottomSpinEdit"), "13");
                       QTest::mouseClick(Button(all, "OkButton"), Qt::LeftButton);
                     }),
            kModalOk);
  ExpectRect(Fields(all), {-10, 11, 12, 13});
}

// Three ways out without OK: the Cancel button, close() and Escape; each gives kModalCancel and
// leaves the fields at 8, 16, 8, 16 even though new values were typed.
TEST(RectForm, CancelAndCloseLeaveTheValuesAsGiven) {
  {
    TTAVIRectForm form(nullptr, 8, 16, 8, 16);
    const int result = ExecWith(form, [&] {
      TypeInto(Spin(form, "TopSpinEdit"), "20");
      TypeInto(Spin(form, "RightSpinEdit"), "99");
      QTest::mouseClick(Button(form, "CancelButton"), Qt::LeftButton);
    });
    EXPECT_EQ(result, kModalCancel);
    ExpectRect(Fields(form), {8, 16, 8, 16});
  }
  {
    TTAVIRectForm form(nullptr, 8, 16, 8, 16);
    const int result = ExecWith(form, [&] {
      TypeInto(Spin(form, "BottomSpinEdit"), "40");
      // Closing a shown QDialog rejects it, which ends exec() with the cancel result.
      form.close();
    });
    EXPECT_EQ(result, kModalCancel);
    ExpectRect(Fields(form), {8, 16, 8, 16});
  }
  {
    TTAVIRectForm form(nullptr, 8, 16, 8, 16);
    const int result = ExecWith(form, [&] {
      TypeInto(Spin(form, "LeftSpinEdit"), "3");
      // Escape on a QDialog rejects it, like Cancel.
      QTest::keyClick(&form, Qt::Key_Escape);
    });
    EXPECT_EQ(result, kModalCancel);
    ExpectRect(Fields(form), {8, 16, 8, 16});
  }
}

TEST(RectForm, EnterInAnEditConfirmsWithTheTypedValue) {
  TTAVIRectForm form(nullptr, 8, 16, 8, 16);
  const int result = ExecWith(form, [&] {
    TypeInto(Spin(form, "LeftSpinEdit"), "24");
    // Return pressed while the edit still has focus ends the dialog as OK, and the 24 just typed
    // is kept in the left field.
    QTest::keyClick(Spin(form, "LeftSpinEdit"), Qt::Key_Return);
  });
  EXPECT_EQ(result, kModalOk);
  ExpectRect(Fields(form), {24, 16, 8, 16});
}

}  // namespace
