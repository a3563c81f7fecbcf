/*
 * Presents the agent service of this computer as one card and turns an AgentState into texts,
 * colours and visibility. The constructor builds the widgets and layouts once and ends by
 * displaying a default state; from then on display() sets whatever depends on the state. It gets
 * the complete state each time and the card stores no copy, so what shows follows from the latest
 * call, apart from keyboard focus, which display() moves when a focused control is about to hide.
 * User actions are only passed on as signals.
 */
#include "home/agent_card.h"

#include "home/short_key.h"
#include "home/square_switch.h"
#include "home/symbols.h"
#include "shell/busy_indicator.h"
#include "shell/heading.h"
#include "shell/theme.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::app {
namespace {

// HexArgb writes the alpha channel too. The plain name() would drop it, and the 16% tint behind
// the tile's icon would turn into the solid accent colour.
QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}

QLabel* iconTile(QWidget* parent) {
    auto* tile = new QLabel(parent);
    QColor tint = theme::kAccent;
    tint.setAlphaF(0.16);
    tile->setFixedSize(40, 40);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("background:%1; border-radius:10px;").arg(css(tint)));
    tile->setPixmap(symbols::desktopIcon(theme::kAccent, false).pixmap(24, 24));
    return tile;
}

// The input line: which input the service uses, or why input does not reach this computer.
QString inputText(const AgentState& state) {
    // A missing input becomes an empty string, which matches none of the branches and ends at the
    // last return.
    const QString input = state.input.value_or(QString());
    if (state.inputError) {
        // The core's own words, as it wrote them.
        return (input == QLatin1String("x11")
                    ? QCoreApplication::translate("velto::app::AgentCard", "Ввод ограничен: %1")
                    : QCoreApplication::translate("velto::app::AgentCard", "Ввод недоступен: %1"))
            .arg(*state.inputError);
    }
    // A version that the service did not report is stored as 0, so it gets the longer text with
    // the warning about repeated consent.
    if (input == QLatin1String("portal")) {
        // Portals before version 2 cannot keep the consent between switch-ons.
        return state.portalVersion >= 2
                   ? QCoreApplication::translate("velto::app::AgentCard",
                                                 "Ввод: через портал рабочего стола (Wayland)")
                   : QCoreApplication::translate(
                         "velto::app::AgentCard",
                         "Ввод: через портал рабочего стола (Wayland). Рабочий стол "
                         "спрашивает разрешение при каждом включении.");
    }
    if (input == QLatin1String("x11")) {
        return QCoreApplication::translate("velto::app::AgentCard", "Ввод: X11");
    }
    // Reached without an error text by every other value, "dry" and a missing input included.
    return QCoreApplication::translate("velto::app::AgentCard", "Ввод недоступен");
}

// Why the PIN shown is new: after a pairing the old one was used up; after the lockout it
// may have been guessed at.
QString pinNoteText(const QString& why) {
    if (why == QLatin1String("pairing")) {
        return QCoreApplication::translate("velto::app::AgentCard", "PIN изменён после пейринга");
    }
    if (why == QLatin1String("lockout")) {
        return QCoreApplication::translate("velto::app::AgentCard",
                                           "PIN изменён после неверных попыток");
    }
    // Covers unknown reasons and the empty string that AgentControl stores when the service gives
    // none, so a changed PIN always has a note to show.
    return QCoreApplication::translate("velto::app::AgentCard", "PIN изменён");
}

} // namespace

// Members are initialised in the order the header declares them, so pinArea_ must stay declared
// before the widgets that take it as their parent. As its children, the PIN, key and status
// widgets hide together with it.
AgentCard::AgentCard(QWidget* parent)
    : QFrame(parent), subtitle_(new QLabel(this)), input_(new QLabel(this)),
      switch_(new SquareSwitch(this)), busy_(new BusyIndicator(22, this)),
      pinArea_(new QWidget(this)), pin_(new QLabel(pinArea_)), pinNote_(new QLabel(pinArea_)),
      key_(new QLabel(pinArea_)), dot_(new QLabel(pinArea_)), status_(new QLabel(pinArea_)),
      disconnect_(new QPushButton(tr("Отключить"), pinArea_)),
      disconnecting_(new BusyIndicator(16, pinArea_)) {
    setObjectName(QStringLiteral("agentCard"));
    // Holds keyboard focus while the switch is hidden during a switch-over.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(tr("Управление этим ПК"));
    // A style sheet also applies to child widgets. Selecting by object name keeps the border and
    // the rounded background on the card itself, and it works only while the name set above
    // matches.
    setStyleSheet(QStringLiteral("#agentCard { background:%1; border:1px solid %2; "
                                 "border-radius:14px; }")
                      .arg(css(theme::kSurface), css(theme::kDivider)));

    auto* title = new QLabel(tr("Управление этим ПК"), this);
    makeHeading(*title, HeadingSize::small);
    subtitle_->setWordWrap(true);
    subtitle_->setStyleSheet(QStringLiteral("color:%1;").arg(css(theme::kTextDim)));
    input_->setObjectName(QStringLiteral("agentInput"));
    input_->setWordWrap(true);

    switch_->setObjectName(QStringLiteral("agentSwitch"));
    switch_->setAccessibleName(tr("Управление этим ПК"));
    busy_->setObjectName(QStringLiteral("agentBusy"));
    pinArea_->setObjectName(QStringLiteral("pinArea"));
    pin_->setObjectName(QStringLiteral("pin"));
    status_->setObjectName(QStringLiteral("agentStatus"));
    // Names the controller, as the controller chose it: never read as markup, and cut at the
    // card's edge however long it is rather than widening the window.
    status_->setTextFormat(Qt::PlainText);
    status_->setMinimumWidth(1);
    // The signal is forwarded as it is; the switch gets its confirmed position from display().
    connect(switch_, &SquareSwitch::toggleRequested, this, &AgentCard::toggleRequested);
    disconnect_->setObjectName(QStringLiteral("disconnectPeer"));
    disconnect_->setAccessibleName(tr("Отключить"));
    disconnect_->setCursor(Qt::PointingHandCursor);
    // The string has %1 in three places and arg() fills all of them, so text, border and focus
    // frame share one red.
    disconnect_->setStyleSheet(
        QStringLiteral("#disconnectPeer { background:transparent; color:%1; border:1px solid %1; "
                       "border-radius:8px; padding:3px 10px; }"
                       "#disconnectPeer:hover { background:%2; }"
                       "#disconnectPeer:focus { border:2px solid %1; }")
            .arg(css(theme::kRed), css(theme::kSurfaceHover)));
    disconnecting_->setObjectName(QStringLiteral("disconnectBusy"));
    connect(disconnect_, &QPushButton::clicked, this, &AgentCard::disconnectRequested);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(subtitle_);
    texts->addWidget(input_);
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(iconTile(this), 0, Qt::AlignTop);
    head->addLayout(texts, 1);
    // The switch and the busy indicator are neighbours in the row, but display() shows exactly one
    // of them. A layout reserves no room for a hidden widget, so they seem to swap in place.
    head->addWidget(switch_, 0, Qt::AlignVCenter);
    head->addWidget(busy_, 0, Qt::AlignVCenter);

    auto* divider = new QFrame(pinArea_);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background:%1;").arg(css(theme::kDivider)));
    auto* prompt = new QLabel(tr("Введите этот PIN на пульте, чтобы подключиться"), pinArea_);
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setWordWrap(true);
    prompt->setStyleSheet(QStringLiteral("color:%1;").arg(css(theme::kTextDim)));
    // Digits of a fixed-width font take equal room, so a new PIN of the same length does not
    // change the width of the line.
    QFont pinFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    pinFont.setPointSize(44);
    pinFont.setBold(true);
    pinFont.setLetterSpacing(QFont::AbsoluteSpacing, 14);
    pin_->setFont(pinFont);
    pin_->setAlignment(Qt::AlignCenter);
    pin_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pin_->setStyleSheet(QStringLiteral("color:%1;").arg(css(theme::kText)));
    pinNote_->setObjectName(QStringLiteral("pinNote"));
    pinNote_->setAlignment(Qt::AlignCenter);
    pinNote_->setStyleSheet(QStringLiteral("color:%1; font-weight:bold;").arg(css(theme::kAccent)));
    key_->setObjectName(QStringLiteral("agentKey"));
    key_->setAlignment(Qt::AlignCenter);
    key_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    key_->setStyleSheet(QStringLiteral("color:%1;").arg(css(theme::kTextDim)));
    QFont keyFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    keyFont.setPointSize(12);
    key_->setFont(keyFont);
    dot_->setFixedSize(8, 8);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    // This stretch and the one at the end of the row share the free width and keep the status
    // centred, with or without the button.
    statusRow->addStretch();
    statusRow->addWidget(dot_);
    statusRow->addWidget(status_);
    statusRow->addSpacing(4);
    statusRow->addWidget(disconnect_);
    statusRow->addWidget(disconnecting_);
    statusRow->addStretch();
    auto* pinLayout = new QVBoxLayout(pinArea_);
    pinLayout->setContentsMargins(0, 6, 0, 0);
    pinLayout->setSpacing(8);
    pinLayout->addWidget(divider);
    pinLayout->addSpacing(4);
    pinLayout->addWidget(prompt);
    pinLayout->addWidget(pin_);
    pinLayout->addWidget(pinNote_);
    pinLayout->addWidget(key_);
    pinLayout->addLayout(statusRow);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    layout->addLayout(head);
    layout->addWidget(pinArea_);

    // The default state is off, idle and without a PIN, so the card starts with the input line,
    // the PIN area and the busy indicator hidden.
    display(AgentState{});
}

// Applies the whole state, not a difference, so repeating a call with the same state is harmless.
// Absent values still go through the text helpers; the widgets concerned are then hidden.
void AgentCard::display(const AgentState& state) {
    subtitle_->setText(state.on ? tr("Включено — ПК виден пультам. Для управления нужен PIN.")
                                : tr("Выключено — этот компьютер не виден и не управляется"));
    switch_->setChecked(state.on);
    // Keeps keyboard focus in the card when the busy indicator takes the switch's place.
    const bool hadFocus = switch_->hasFocus();
    // Hiding the focused widget makes Qt pass its focus on, which is why hasFocus() was asked
    // before this line.
    switch_->setVisible(!state.busy);
    busy_->setVisible(state.busy);
    if (hadFocus && state.busy) {
        // The NoFocus policy keeps the card out of Tab and click focus only; an explicit
        // setFocus() still works. When busy ends, the branch below returns the focus to the
        // switch, unless the user has moved it elsewhere meanwhile.
        setFocus();
    } else if (hasFocus() && !state.busy) {
        switch_->setFocus();
    }

    // With no input reported, inputText() still returns its "unavailable" sentence, so the line
    // has to be hidden here.
    input_->setVisible(state.on && state.input.has_value());
    input_->setText(inputText(state));
    const QColor inputColor = state.inputError ? theme::kRed : theme::kTextDim;
    input_->setStyleSheet(QStringLiteral("color:%1;").arg(css(inputColor)));

    pinArea_->setVisible(state.on && state.pin.has_value());
    const QString pin = state.pin.value_or(QString());
    // For the accessible name below, splitting "4821" at an empty separator gives its characters
    // and an empty string at each end. Skipping the empty ones and joining with spaces gives "4 8
    // 2 1".
    pin_->setText(pin);
    // Digits one by one, so a screen reader does not read one large number.
    pin_->setAccessibleName(
        tr("PIN %1").arg(pin.split(QString(), Qt::SkipEmptyParts).join(QLatin1Char(' '))));
    // A pinChanged that is set but empty means a change without a known reason and still gets a
    // note. Only an unset one leaves the note empty and hides the label.
    const QString note = state.pinChanged ? pinNoteText(*state.pinChanged) : QString();
    pinNote_->setText(note);
    pinNote_->setVisible(!note.isEmpty());
    pin_->setAccessibleDescription(note);
    const QString key = shortKey(state.fingerprint.value_or(QString()));
    key_->setText(tr("Ключ этого ПК: %1").arg(key));
    key_->setAccessibleName(key_->text());
    // Tests the key rather than the label's text, which is never empty because of its prefix.
    key_->setVisible(!key.isEmpty());
    const QColor dotColor = state.peer ? theme::kGreen : theme::kAccent;
    // The radius is half of the dot's fixed 8 pixels, which makes the square a circle.
    dot_->setStyleSheet(QStringLiteral("background:%1; border-radius:4px;").arg(css(dotColor)));
    status_->setText(state.peer ? tr("Подключён: %1").arg(*state.peer)
                                : tr("Ожидание подключения…"));
    status_->setAccessibleName(status_->text());
    // Only a controller known by its fingerprint can be ended.
    const bool canEnd = state.peer.has_value() && state.peerFp.has_value();
    // Asked before the button is hidden, for the same reason as with the switch. The bracket is
    // the exact opposite of the visibility condition on the next line, so focus moves only when
    // the button is really going away.
    const bool movesFocus = disconnect_->hasFocus() && (!canEnd || state.disconnecting);
    disconnect_->setVisible(canEnd && !state.disconnecting);
    // The button's own text does not say whose session it ends, so the description names the
    // controller.
    disconnect_->setAccessibleDescription(state.peer ? tr("Завершить сеанс «%1»").arg(*state.peer)
                                                     : QString());
    // With a controller that can be ended, either the button or this indicator shows, never both.
    // If the controller goes away while its session is being ended, both disappear.
    disconnecting_->setVisible(canEnd && state.disconnecting);
    if (movesFocus) {
        switch_->setFocus();
    }
}

} // namespace velto::app
