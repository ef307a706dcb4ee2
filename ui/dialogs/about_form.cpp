#include "ui/dialogs/about_form.h"

#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QStyle>

#include "ui/dialogs/placement.h"
#include "ui_about_form.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

namespace {
constexpr char kProgramTitle[] = "Sylvo Disc Studio";
}

QPixmap ProgramImage() {
  QPixmap image(32, 32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QRadialGradient face(QPointF(12, 11), 18);
  face.setColorAt(0.0, QColor(0xfa, 0xfa, 0xff));
  face.setColorAt(0.55, QColor(0xb8, 0xc8, 0xe8));
  face.setColorAt(1.0, QColor(0x70, 0x88, 0xb8));
  painter.setPen(QPen(QColor(0x40, 0x50, 0x78), 1.0));
  painter.setBrush(face);
  painter.drawEllipse(QRectF(1.5, 1.5, 29, 29));
  painter.setBrush(QColor(0xe0, 0xe6, 0xf2));
  painter.drawEllipse(QRectF(11, 11, 10, 10));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(14, 14, 4, 4));
  return image;
}

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner), ui_(std::make_unique<Ui::TAboutForm>()) {
  ui_->setupUi(this);
  ui_->ProgramImage->setPixmap(ProgramImage());
  ui_->BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
  connect(ui_->BitBtn1, &QPushButton::clicked, this, &TAboutForm::close);
  FormCreate();
  CentreOnScreen(this);
}

TAboutForm::~TAboutForm() = default;

QString AboutCredits() {
  // The versions and licence of the libraries this run really uses: a
  // distribution's FFmpeg may be built under the GPL rather than the LGPL,
  // and says so itself. One library a line.
  return QStringLiteral(
             "This program uses FFmpeg %1 (ffmpeg.org), licensed under the %2,\n"
             "and Qt %3 (qt.io), licensed under the GNU LGPL version 3.")
      .arg(QString::fromUtf8(av_version_info()), QString::fromUtf8(avcodec_license()), QString::fromUtf8(qVersion()));
}

void TAboutForm::FormCreate() {
  setWindowTitle(QLatin1String(kProgramTitle));
  ui_->fcLabel3->setText(QLatin1String(kProgramTitle));
  ui_->CreditsLabel->setText(AboutCredits());
}
