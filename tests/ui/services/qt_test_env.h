// Runs a test program inside a QApplication on the offscreen platform, with
// HOME pointed at a temporary folder and QStandardPaths in test mode, so the
// settings, the documents folder and the help page never touch the real home.
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QProxyStyle>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <memory>

class ServicesTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(home_->isValid());
    qputenv("HOME", home_->path().toUtf8());
    // The temporary folder is private to the user, as a runtime folder must be.
    qputenv("XDG_RUNTIME_DIR", home_->path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override {
    app_.reset();
    home_.reset();
  }
  static QString Home() { return qEnvironmentVariable("HOME"); }
  // The style beneath the application's style sheet (the sheet hides it)
  // and beneath the skins' own proxy style.
  static QString BaseStyleName() {
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(QString());
    QStyle* style = QApplication::style();
    while (auto* proxy = qobject_cast<QProxyStyle*>(style)) style = proxy->baseStyle();
    const QString name = style->name();
    qApp->setStyleSheet(sheet);
    return name;
  }

 private:
  int argc_ = 1;
  char arg0_[16] = "services_test";
  char* argv_[2] = {arg0_, nullptr};
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const kServicesTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServicesTestEnvironment);
