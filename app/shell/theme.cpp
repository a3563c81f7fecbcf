/*
 * Gives the whole application one look in three steps: the Fusion style, a palette, then a style
 * sheet. The palette and the sheet take their colours from the same constants in the header, so a
 * change there reaches both, apart from a few colours written directly into the sheet.
 */
#include "shell/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace velto::app::theme {
namespace {

// Gives the "#rrggbb" form that style sheets read, without alpha: kAccent becomes "#ff8a1f".
QString css(const QColor& c) {
    return c.name(QColor::HexRgb);
}

} // namespace

void apply(QApplication& app) {
    // Fusion draws the same on every desktop, so the dark palette is honoured everywhere.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    palette.setColor(QPalette::Window, kBackground);
    palette.setColor(QPalette::WindowText, kText);
    palette.setColor(QPalette::Base, kSurface);
    palette.setColor(QPalette::AlternateBase, kSurfaceHover);
    palette.setColor(QPalette::Text, kText);
    palette.setColor(QPalette::Button, kSurface);
    palette.setColor(QPalette::ButtonText, kText);
    palette.setColor(QPalette::Highlight, kAccent);
    palette.setColor(QPalette::HighlightedText, Qt::black);
    palette.setColor(QPalette::ToolTipBase, kSurface);
    palette.setColor(QPalette::ToolTipText, kText);
    palette.setColor(QPalette::PlaceholderText, kTextDim);
    palette.setColor(QPalette::Link, kAccent);
    // The calls above set a role for all colour groups at once, so these overrides for disabled
    // widgets must come after them.
    palette.setColor(QPalette::Disabled, QPalette::Text, kTextDim);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, kTextDim);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, kTextDim);
    app.setPalette(palette);
    // The markers follow the argument order below: %1 text, %2 surface, %3 divider, %4 accent, %5
    // hover, %6 dim text, %7 red, %8 background. A new colour goes at the end of the list, or the
    // existing markers shift. The accent and danger rules match dynamic properties set on a
    // button, and they stand after the plain button rules because an attribute and a state weigh
    // the same: a hovered danger button stays red only because its rule comes later.
    app.setStyleSheet(QStringLiteral(R"(
QToolTip { color: %1; background: %2; border: 1px solid %3; padding: 4px; }
QPushButton { background: %2; color: %1; border: 1px solid %3; border-radius: 8px;
              padding: 7px 16px; }
QPushButton:hover { background: %5; }
QPushButton:focus { border: 1px solid %4; }
QPushButton:disabled { color: %6; }
QPushButton[accent="true"] { background: %4; color: #111111; border: 1px solid %4;
                             font-weight: bold; }
QPushButton[accent="true"]:hover { background: #ffa04a; }
QPushButton[accent="true"]:focus { border: 2px solid %1; }
QPushButton[danger="true"] { background: %7; color: white; border: 1px solid %7;
                             font-weight: bold; }
QPushButton[danger="true"]:focus { border: 2px solid %1; }
QToolButton { background: transparent; border: 1px solid transparent; border-radius: 8px;
              padding: 4px; color: %1; }
QToolButton:hover { background: %5; }
QToolButton:focus { border: 1px solid %4; }
QLineEdit { background: %2; color: %1; border: 1px solid %3; border-radius: 8px;
            padding: 6px 8px; selection-background-color: %4; }
QLineEdit:focus { border: 1px solid %4; }
QDialog { background: %8; }
QScrollArea { background: transparent; border: none; }
QProgressBar { background: %2; border: 1px solid %3; border-radius: 5px; height: 10px;
               text-align: center; }
QProgressBar::chunk { background: %4; border-radius: 4px; }
)")
                          .arg(css(kText), css(kSurface), css(kDivider), css(kAccent),
                               css(kSurfaceHover), css(kTextDim), css(kRed), css(kBackground)));
}

} // namespace velto::app::theme
