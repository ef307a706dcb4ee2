// The about box: the program's picture, its name and version, the libraries
// it is built on with their versions and licences, and a close button. It
// carries no skin of its own: its white face stays white under any skin.
#pragma once
#include <QDialog>
#include <QPixmap>
#include <memory>

namespace Ui {
class TAboutForm;
}

class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  // exec() returns when the box is closed; it returns nothing of interest.
  explicit TAboutForm(QWidget* owner);
  ~TAboutForm() override;

 private:
  void FormCreate();

  std::unique_ptr<Ui::TAboutForm> ui_;
};

// The libraries' credits: FFmpeg and Qt with the versions and licences of
// the libraries loaded at run time.
QString AboutCredits();

// The program's 32 x 32 picture: a silver disc with its centre hole.
QPixmap ProgramImage();
