/*
 * Paints one computer as a clickable card and reports its activation through the clicked() signal
 * of QAbstractButton. Setters and hover events store their flag and ask for a repaint, and
 * paintEvent() draws from those members. The busy indicator is a real child widget that takes the
 * place of the painted chevron. Painted text is invisible to assistive tools, so the accessible
 * name and description are set separately and have to follow what is drawn.
 */
#include "home/computer_row.h"

#include "shell/busy_indicator.h"
#include "home/symbols.h"
#include "shell/theme.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace velto::app {
namespace {

// Pixel sizes. The badge of 38 in a row of 64 leaves 13 above and below.
constexpr int kHeight = 64;
constexpr int kPadding = 14;
constexpr int kBadge = 38;
constexpr int kChevron = 16;

// One source for the tag, since the same text is measured, drawn and put in the accessible
// description.
QString thisComputerTag() {
    return QCoreApplication::translate("velto::app::ComputerRow", "этот компьютер");
}

} // namespace

// The parameter is moved into agent_, so the body must read the member and not the parameter.
ComputerRow::ComputerRow(VeltoAgent agent, bool thisComputer, QWidget* parent)
    : QAbstractButton(parent), agent_(std::move(agent)), thisComputer_(thisComputer),
      busy_(new BusyIndicator(kChevron + 4, this)) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(agent_.name);
    setAccessibleDescription(thisComputer_ ? subtitle() + QStringLiteral(" · ") + thisComputerTag()
                                           : subtitle());
    setToolTip(thisComputer_ ? tr("Это этот компьютер") : QString());
    busy_->setAccessibleName(tr("Подключение…"));
    busy_->hide();
}

void ComputerRow::setConnecting(bool connecting) {
    // ComputerList calls this for each row on every update; leaving early avoids repeated
    // accessibility events and repaints.
    if (connecting == connecting_) {
        return;
    }
    connecting_ = connecting;
    busy_->setVisible(connecting);
    // Built anew from its parts rather than appended to, so the connecting suffix disappears when
    // the connect ends.
    setAccessibleDescription(
        (thisComputer_ ? subtitle() + QStringLiteral(" · ") + thisComputerTag() : subtitle()) +
        (connecting ? tr(" · подключение…") : QString()));
    QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
    update();
}

// No layout manages the indicator, so each resize has to place it. With a row 360 wide and an
// indicator 20 wide, x is 360 - 14 - 18 = 328; its centre at 338 is also that of the chevron,
// which spans 330 to 346.
void ComputerRow::resizeEvent(QResizeEvent* event) {
    // Centred where the chevron would be.
    busy_->move(width() - kPadding - (kChevron + busy_->width()) / 2,
                (height() - busy_->height()) / 2);
    QAbstractButton::resizeEvent(event);
}

QString ComputerRow::subtitle() const {
    return agent_.os + QStringLiteral(" · ") + agent_.addr;
}

QSize ComputerRow::sizeHint() const {
    return {360, kHeight};
}

// The row can shrink below its preferred width because the painted texts are shortened to fit.
QSize ComputerRow::minimumSizeHint() const {
    return {200, kHeight};
}

// Works inwards from both edges: the badge on the left, the chevron and the tag on the right, and
// the two text lines in what remains.
void ComputerRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its outline, so the focus frame of width 2 reaches one pixel outwards;
    // the inset keeps it from being clipped.
    const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool pressed = isDown();
    painter.setBrush(pressed || hovered_ ? theme::kSurfaceHover : theme::kSurface);
    painter.setPen(hasFocus() ? QPen(theme::kAccent, 2) : QPen(theme::kDivider, 1));
    painter.drawRoundedRect(card, 12, 12);

    const QRectF badge(kPadding, (height() - kBadge) / 2.0, kBadge, kBadge);
    symbols::paintOsLogo(painter, badge, agent_.os);

    const QRectF chevron(width() - kPadding - kChevron, (height() - kChevron) / 2.0, kChevron,
                         kChevron);
    if (!connecting_) {
        symbols::paintChevron(painter, chevron, theme::kTextDim);
    }

    // Measured from the chevron's place even when it is not drawn, so the text does not move when
    // a connect starts.
    qreal textRight = chevron.left() - 10;
    if (thisComputer_) {
        QFont tagFont = font();
        tagFont.setPointSizeF(font().pointSizeF() * 0.8);
        const QFontMetrics metrics(tagFont);
        // The 16 is padding, 8 at each end of the text; the height gets 3 above and below.
        const qreal tagWidth = metrics.horizontalAdvance(thisComputerTag()) + 16;
        const QRectF tag(textRight - tagWidth, (height() - metrics.height() - 6) / 2.0, tagWidth,
                         metrics.height() + 6);
        QColor fill = theme::kAccent;
        fill.setAlpha(40);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(tag, tag.height() / 2, tag.height() / 2);
        painter.setFont(tagFont);
        painter.setPen(theme::kAccent);
        painter.drawText(tag, Qt::AlignCenter, thisComputerTag());
        textRight = tag.left() - 10;
    }

    const qreal textLeft = badge.right() + 12;
    // In a row 360 wide without the tag, text runs from 64 to 320 and gets 256. The lower bound of
    // 0 matters when a wide tag leaves no room and the difference is negative.
    const int textWidth = static_cast<int>(qMax<qreal>(0, textRight - textLeft));
    QFont nameFont = font();
    nameFont.setBold(true);
    nameFont.setPointSizeF(font().pointSizeF() * 1.08);
    QFont subFont = font();
    subFont.setPointSizeF(font().pointSizeF() * 0.9);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics subMetrics(subFont);
    const qreal gap = 3;
    // Centres both lines as one block: with line heights of 20 and 16 it starts at (64 - 20 - 3 -
    // 16) / 2 = 12.5.
    const qreal top = (height() - nameMetrics.height() - gap - subMetrics.height()) / 2.0;

    painter.setFont(nameFont);
    painter.setPen(thisComputer_ ? theme::kTextDim : theme::kText);
    painter.drawText(QRectF(textLeft, top, textWidth, nameMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(agent_.name, Qt::ElideRight, textWidth));
    painter.setFont(subFont);
    painter.setPen(theme::kTextDim);
    // Shortened in the middle, so the start of the system name and the end of the address stay
    // readable.
    painter.drawText(
        QRectF(textLeft, top + nameMetrics.height() + gap, textWidth, subMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        subMetrics.elidedText(subtitle(), Qt::ElideMiddle, textWidth));
}

void ComputerRow::keyPressEvent(QKeyEvent* event) {
    // Space is the button's own key; Enter activates a row too, and the arrows move between
    // rows, as in any list.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        // Emits clicked() before returning, just as a mouse click does. A handler may replace the
        // rows meanwhile, which is why ComputerList defers their deletion and nothing here uses
        // the row afterwards.
        click();
        return;
    case Qt::Key_Down:
        event->accept();
        // Follows the window's focus order, not just the rows, so Down on the last row moves on to
        // another control.
        focusNextChild();
        return;
    case Qt::Key_Up:
        event->accept();
        focusPreviousChild();
        return;
    default:
        break;
    }
    QAbstractButton::keyPressEvent(event);
}

void ComputerRow::enterEvent(QEnterEvent* event) {
    // update() only schedules the repaint; paintEvent() reads the flag later to pick the card's
    // colour.
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ComputerRow::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace velto::app
