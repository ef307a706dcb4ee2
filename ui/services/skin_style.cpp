/*
 * Holds the skin's three icon colours in one global that GlyphEngine reads at every paint, so
 * icons handed out earlier follow a skin set later. SkinColoursOf takes those colours from a style
 * sheet's QWidget rule, and ApplySkin stores them with SetCurrentSkinColours. SkinStyle is a proxy
 * over Fusion. For the kinds IsSkinGlyph lists, it answers standardIcon with GlyphEngine icons,
 * which draw line glyphs on a 16-unit grid. It also draws check-box indicators itself from the
 * option's palette. InstallSkinStyle sets the style once per application and marks the application
 * with a property.
 */
#include "ui/services/skin_style.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>

namespace {

// Starts at the same colours as SkinColoursOf's fallback, so icons painted before any skin is
// applied use those colours.
SkinColours g_colours = {QColor(0x1d, 0x24, 0x30), QColor(0xee, 0xf1, 0xf5), QColor(0x3d, 0x7b, 0xd9)};

// a moved the fraction t of the way toward b.
QColor Mix(const QColor& a, const QColor& b, double t) {
  // A straight per-channel blend with alpha left out, so the result is opaque. For example, red
  // 0.0 toward 1.0 with t = 0.25 gives 0.25.
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// The value of property in a rule's body ("color" does not match
// "background-color"); invalid when absent.
QColor RuleColour(const QString& body, const char* property) {
  // The lookbehind refuses a match preceded by '-' or a word character, so searching "color" skips
  // "background-color" and searching "background-color" skips "selection-background-color". Only a
  // hex value or a bare word is captured.
  const QRegularExpression re(QStringLiteral("(?<![-\\w])%1\\s*:\\s*(#[0-9a-fA-F]{3,8}|[a-zA-Z]+)")
                                  .arg(QRegularExpression::escape(QLatin1String(property))));
  // Only the first occurrence in the body counts.
  const QRegularExpressionMatch m = re.match(body);
  // A captured word that is not a colour name gives an invalid QColor, so the caller keeps its
  // default.
  return m.hasMatch() ? QColor(m.captured(1)) : QColor();
}

// The glyphs are drawn on a 16 x 16 grid scaled to the asked size.
void DrawFolder(QPainter& p, bool open) {
  // The back outline includes the tab at the top left. An open folder adds a slanted front flap,
  // and a closed one gets a line across instead.
  QPainterPath back;
  back.moveTo(1.5, 3.5);
  back.lineTo(6, 3.5);
  back.lineTo(7.5, 5);
  back.lineTo(14.5, 5);
  back.lineTo(14.5, 13.5);
  back.lineTo(1.5, 13.5);
  back.closeSubpath();
  p.drawPath(back);
  if (open) {
    QPainterPath front;
    front.moveTo(1.5, 13.5);
    front.lineTo(4, 7.5);
    front.lineTo(15.5, 7.5);
    front.lineTo(13.5, 13.5);
    front.closeSubpath();
    p.drawPath(front);
  } else {
    p.drawLine(QPointF(1.5, 7), QPointF(14.5, 7));
  }
}

void DrawArrow(QPainter& p, double angle_degrees) {
  // save/restore keeps the translate and rotate from leaking into the caller's later drawing.
  p.save();
  p.translate(8, 8);
  // Turns about the grid centre (8, 8). With Qt's y axis pointing down, 90 points the arrow down
  // and -90 points it up.
  p.rotate(angle_degrees);
  // Pointing right before the turn.
  p.drawLine(QPointF(-5.5, 0), QPointF(5, 0));
  p.drawLine(QPointF(5.5, 0), QPointF(1, -4.5));
  p.drawLine(QPointF(5.5, 0), QPointF(1, 4.5));
  p.restore();
}

void DrawGlyph(QPainter& p, QStyle::StandardPixmap kind, const QColor& line, const QColor& fill) {
  // The brush is reset here, so each case fills only what it sets a brush for. Any kind without a
  // case draws nothing, so this switch and IsSkinGlyph must list the same kinds.
  QPen pen(line, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (kind) {
    case QStyle::SP_ArrowBack:
    case QStyle::SP_ArrowLeft: DrawArrow(p, 180); break;
    case QStyle::SP_ArrowForward:
    case QStyle::SP_ArrowRight: DrawArrow(p, 0); break;
    case QStyle::SP_ArrowUp: DrawArrow(p, -90); break;
    case QStyle::SP_ArrowDown: DrawArrow(p, 90); break;
    case QStyle::SP_FileDialogToParent: {
      // Up out of the folder: a bent arrow.
      QPainterPath path;
      path.moveTo(14, 13.5);
      path.lineTo(6.5, 13.5);
      path.lineTo(6.5, 3);
      p.drawPath(path);
      p.drawLine(QPointF(6.5, 2.5), QPointF(2.5, 6.5));
      p.drawLine(QPointF(6.5, 2.5), QPointF(10.5, 6.5));
      break;
    }
    case QStyle::SP_FileDialogNewFolder:
      p.setBrush(fill);
      DrawFolder(p, false);
      // The plus sign is drawn unfilled with a thicker 2-unit pen over the closed folder.
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(line, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(8, 8.5), QPointF(8, 12));
      p.drawLine(QPointF(6.25, 10.25), QPointF(9.75, 10.25));
      break;
    case QStyle::SP_FileDialogListView:
      // Three rows at y 3.5, 8 and 12.5, each a filled 3 x 3 square centred on the row with a line
      // to its right.
      for (double y : {3.5, 8.0, 12.5}) {
        p.setBrush(fill);
        p.drawRect(QRectF(1.5, y - 1.5, 3, 3));
        p.drawLine(QPointF(7, y), QPointF(14.5, y));
      }
      break;
    case QStyle::SP_FileDialogDetailedView:
      // A filled header bar, then two rows of three column dashes.
      p.setBrush(fill);
      p.drawRect(QRectF(1.5, 2, 13, 3));
      p.setBrush(Qt::NoBrush);
      for (double y : {8.5, 12.5}) {
        p.drawLine(QPointF(1.5, y), QPointF(7, y));
        p.drawLine(QPointF(9, y), QPointF(11.5, y));
        p.drawLine(QPointF(13, y), QPointF(14.5, y));
      }
      break;
    case QStyle::SP_DialogOpenButton:
    case QStyle::SP_DirOpenIcon:
      p.setBrush(fill);
      DrawFolder(p, true);
      break;
    case QStyle::SP_DriveDVDIcon:
    case QStyle::SP_DriveCDIcon:
      p.setBrush(fill);
      p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QPointF(8, 8), 2, 2);
      // Arc angles are in sixteenths of a degree, counted anticlockwise from three o'clock. This
      // one runs from 100 to 160 degrees, a short arc at the upper left between the hole and the
      // rim.
      p.drawArc(QRectF(3.5, 3.5, 9, 9), 100 * 16, 60 * 16);
      break;
    case QStyle::SP_TrashIcon:
      // The lid line and handle are drawn first, unfilled; then the body is filled, and the ribs
      // go over it.
      p.drawLine(QPointF(2, 4), QPointF(14, 4));
      p.drawLine(QPointF(6, 4), QPointF(6.5, 2));
      p.drawLine(QPointF(6.5, 2), QPointF(9.5, 2));
      p.drawLine(QPointF(9.5, 2), QPointF(10, 4));
      p.setBrush(fill);
      p.drawPolygon(QPolygonF({QPointF(3.5, 4), QPointF(12.5, 4), QPointF(11.5, 14.5), QPointF(4.5, 14.5)}));
      p.drawLine(QPointF(6.5, 6.5), QPointF(6.75, 12));
      p.drawLine(QPointF(9.5, 6.5), QPointF(9.25, 12));
      break;
    case QStyle::SP_MediaPlay:
      p.setBrush(fill);
      p.drawPolygon(QPolygonF({QPointF(3.5, 2), QPointF(14, 8), QPointF(3.5, 14)}));
      break;
    case QStyle::SP_MediaSeekForward:
      p.setBrush(fill);
      p.drawPolygon(QPolygonF({QPointF(1, 3), QPointF(8, 8), QPointF(1, 13)}));
      p.drawPolygon(QPolygonF({QPointF(8, 3), QPointF(15, 8), QPointF(8, 13)}));
      break;
    case QStyle::SP_DialogCloseButton:
      p.setPen(QPen(line, 2, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
      p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
      break;
    default: break;
  }
}

// Paints its glyph in the colours current when painted.
class GlyphEngine : public QIconEngine {
 public:
  explicit GlyphEngine(QStyle::StandardPixmap kind) : kind_(kind) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    const SkinColours colours = CurrentSkinColours();
    QColor line = colours.text, fill = Mix(colours.accent, colours.background, 0.25);
    if (mode == QIcon::Disabled) {
      line = Mix(colours.text, colours.background, 0.55);
      fill = Mix(colours.accent, colours.background, 0.7);
    }
    // Draws in the largest centred square. For example, a 24 x 32 rect gives side 24, a 4-unit
    // shift down and a scale of 1.5. A zero-area rect draws nothing.
    const int side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
    painter->scale(side / 16.0, side / 16.0);
    DrawGlyph(*painter, kind_, line, fill);
    painter->restore();
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    // An empty size returns the blank pixmap without opening a painter on it.
    if (size.isEmpty()) return picture;
    QPainter p(&picture);
    paint(&p, QRect(QPoint(0, 0), size), mode, state);
    return picture;
  }
  // The drawing scales to any size, so the asked size is always the actual one.
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  // These are only the sizes reported to callers; paint and pixmap accept any size.
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48)};
  }
  // Returning false keeps QIcon from treating these engine-only icons as null.
  bool isNull() override { return false; }
  QString key() const override { return QStringLiteral("SkinGlyphEngine"); }
  // kind_ is the engine's only state, so the copy paints the same glyph.
  QIconEngine* clone() const override { return new GlyphEngine(kind_); }

 private:
  QStyle::StandardPixmap kind_;
};

// A check box's box: a frame in the text colour over the field colour,
// with the mark in the text colour.
void DrawCheckIndicator(const QStyleOption* option, QPainter* painter) {
  const QPalette& palette = option->palette;
  const QColor ink = palette.color(QPalette::Text);
  const QColor field = palette.color(QPalette::Base);
  // The square is the smaller side of the rect capped at 16 but never below 8. For example, 20 x
  // 13 gives 13, 30 x 30 gives 16, and 5 x 5 gives 8, which spills past the rect.
  const int side = std::max(8, std::min({option->rect.width(), option->rect.height(), 16}));
  QRectF box(option->rect.x() + (option->rect.width() - side) / 2,
             option->rect.y() + (option->rect.height() - side) / 2, side, side);
  // The half-unit inset keeps the 1-wide frame inside the side x side square.
  box.adjust(0.5, 0.5, -0.5, -0.5);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  // The colours come from the option's palette Text and Base, not from SkinColours, so they follow
  // the style sheet's colours for that widget. The frame is the ink moved 20% toward the field,
  // and a pressed box darkens its field 15% toward the ink.
  painter->setPen(QPen(Mix(ink, field, 0.2), 1));
  painter->setBrush(option->state & QStyle::State_Sunken ? Mix(field, ink, 0.15) : field);
  painter->drawRoundedRect(box, 2, 2);
  const double s = box.width();
  // Checked draws a tick, partially checked draws a dash, and unchecked leaves the box empty. The
  // pen is s / 7 wide but at least 1.5; for example, s = 15 gives about 2.14.
  if (option->state & QStyle::State_On) {
    QPainterPath mark;
    mark.moveTo(box.left() + s * 0.22, box.top() + s * 0.52);
    mark.lineTo(box.left() + s * 0.42, box.top() + s * 0.72);
    mark.lineTo(box.left() + s * 0.78, box.top() + s * 0.28);
    painter->setPen(QPen(ink, std::max(1.5, s / 7), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(mark);
  } else if (option->state & QStyle::State_NoChange) {
    painter->setPen(QPen(ink, std::max(1.5, s / 7), Qt::SolidLine, Qt::RoundCap));
    painter->drawLine(QPointF(box.left() + s * 0.25, box.center().y()),
                      QPointF(box.right() - s * 0.25, box.center().y()));
  }
  painter->restore();
}

}  // namespace

SkinColours SkinColoursOf(const QString& style_sheet) {
  SkinColours colours = {QColor(0x1d, 0x24, 0x30), QColor(0xee, 0xf1, 0xf5), QColor(0x3d, 0x7b, 0xd9)};
  // Takes the first QWidget selector at the start of the sheet or after '}' or whitespace,
  // followed directly by '{'. So "QWidget:hover {" does not count. The body runs to the first '}'.
  const QRegularExpressionMatch rule =
      QRegularExpression(QStringLiteral("(?:^|[}\\s])QWidget\\s*\\{([^}]*)\\}")).match(style_sheet);
  if (!rule.hasMatch()) return colours;
  const QString body = rule.captured(1);
  // Each colour is replaced only when present and valid, so a sheet missing one keeps that
  // default. An empty sheet keeps all three defaults.
  if (QColor c = RuleColour(body, "color"); c.isValid()) colours.text = c;
  if (QColor c = RuleColour(body, "background-color"); c.isValid()) colours.background = c;
  if (QColor c = RuleColour(body, "selection-background-color"); c.isValid()) colours.accent = c;
  return colours;
}

SkinColours CurrentSkinColours() { return g_colours; }

void SetCurrentSkinColours(const SkinColours& colours) { g_colours = colours; }

bool IsSkinGlyph(QStyle::StandardPixmap kind) {
  switch (kind) {
    case QStyle::SP_ArrowBack:
    case QStyle::SP_ArrowLeft:
    case QStyle::SP_ArrowForward:
    case QStyle::SP_ArrowRight:
    case QStyle::SP_ArrowUp:
    case QStyle::SP_ArrowDown:
    case QStyle::SP_FileDialogToParent:
    case QStyle::SP_FileDialogNewFolder:
    case QStyle::SP_FileDialogListView:
    case QStyle::SP_FileDialogDetailedView:
    case QStyle::SP_DialogOpenButton:
    case QStyle::SP_DirOpenIcon:
    case QStyle::SP_DriveDVDIcon:
    case QStyle::SP_DriveCDIcon:
    case QStyle::SP_TrashIcon:
    case QStyle::SP_MediaPlay:
    case QStyle::SP_MediaSeekForward:
    case QStyle::SP_DialogCloseButton: return true;
    default: return false;
  }
}

QIcon SkinGlyphIcon(QStyle::StandardPixmap kind) { return QIcon(new GlyphEngine(kind)); }

SkinStyle::SkinStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

QIcon SkinStyle::standardIcon(StandardPixmap kind, const QStyleOption* option, const QWidget* widget) const {
  // Skin glyph kinds get a fresh icon on each call and ignore option and widget.
  if (IsSkinGlyph(kind)) return SkinGlyphIcon(kind);
  return QProxyStyle::standardIcon(kind, option, widget);
}

void SkinStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
  // Plain check boxes and item-view checks share one drawing.
  if (element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck) {
    DrawCheckIndicator(option, painter);
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

bool InstallSkinStyle() {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return false;
  // Once a style sheet is on, style() is the sheet's wrapper, which hides the
  // style beneath; so remember on the application that the style is set.
  static const char kStyleSet[] = "sylvoSkinStyleSet";
  // The flag lives on the application object, so the style is set once for each QApplication.
  if (!app->property(kStyleSet).toBool()) {
    QApplication::setStyle(new SkinStyle);
    app->setProperty(kStyleSet, true);
  }
  return true;
}
