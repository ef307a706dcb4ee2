// The style beneath every skin: Fusion, with the parts a style sheet cannot
// colour drawn from the skin's own colours. Check boxes (also those of list
// lines) get a box whose frame is drawn in the text colour, so they show on
// light and dark skins alike; the standard icons the windows and the file
// dialog use (arrows, folders, views, disc, bin, play, seek) are line
// drawings in the current skin's text and accent colours, painted when shown,
// so a skin picked later recolours icons that were handed out earlier.
// UI thread only.
#pragma once
#include <QColor>
#include <QIcon>
#include <QProxyStyle>
#include <QString>

// The three colours icons are drawn from.
struct SkinColours {
  QColor text;        // the skin's text colour: lines of the icons
  QColor background;  // the windows' background: disabled icons fade toward it
  QColor accent;      // the selection colour: fills of the icons
};

// The colours of a skin's style sheet (the QWidget rule's color,
// background-color and selection-background-color); dark text on light grey
// for a sheet without them.
SkinColours SkinColoursOf(const QString& style_sheet);
// The colours icons are drawn in now, and setting them (ApplySkin does).
SkinColours CurrentSkinColours();
void SetCurrentSkinColours(const SkinColours& colours);

// The standard icons drawn by this style; others come from Fusion.
bool IsSkinGlyph(QStyle::StandardPixmap kind);
// An icon of kind drawn in the current skin's colours, whatever size asked.
QIcon SkinGlyphIcon(QStyle::StandardPixmap kind);

class SkinStyle : public QProxyStyle {
 public:
  SkinStyle();
  QIcon standardIcon(StandardPixmap kind, const QStyleOption* option = nullptr,
                     const QWidget* widget = nullptr) const override;
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

// Makes SkinStyle the application's style unless it already is. Called
// before the first window is built, so every icon handed out is a skin icon;
// ApplySkin calls it too. False without a QApplication.
bool InstallSkinStyle();
