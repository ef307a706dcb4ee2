// Runs a dialog test program inside a QApplication (offscreen unless a
// platform is given), with HOME in a temporary folder and QStandardPaths in
// test mode, so stored settings never touch the real home.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

class DialogTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(home_->isValid());
    qputenv("HOME", home_->path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    home_.reset();
  }

 private:
  int argc_ = 1;
  char arg0_[16] = "dialog_test";
  char* argv_[2] = {arg0_, nullptr};
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const kDialogTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new DialogTestEnvironment);

// Runs dialog.exec() as a caller does; `user` acts on the shown dialog from
// inside its modal loop and must end it. Returns exec()'s result.
inline int ExecWith(QDialog& dialog, const std::function<void()>& user) {
  QTimer::singleShot(0, &dialog, user);
  return dialog.exec();
}
