/*
 * Paints a faint ring with a brighter arc turning on it. An endless animation runs between show
 * and hide; each value goes into angle_ and requests the repaint that reads it.
 */
#include "shell/busy_indicator.h"

#include "shell/theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace velto::app {

BusyIndicator::BusyIndicator(int diameter, QWidget* parent)
    : QProgressBar(parent), diameter_(diameter), spin_(new QVariantAnimation(this)) {
    setRange(0, 0);
    setTextVisible(false);
    setFixedSize(diameter_, diameter_);
    setAccessibleName(tr("Подождите…"));
    spin_->setStartValue(0);
    // 360 looks the same as 0, so the loop restarts without a jump.
    spin_->setEndValue(360);
    spin_->setDuration(900);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toInt();
        update();
    });
}

QSize BusyIndicator::sizeHint() const {
    return {diameter_, diameter_};
}

QSize BusyIndicator::minimumSizeHint() const {
    return sizeHint();
}

void BusyIndicator::showEvent(QShowEvent* event) {
    spin_->start();
    QProgressBar::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    // A hidden indicator would otherwise keep the timer running.
    spin_->stop();
    QProgressBar::hideEvent(event);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = qMax(2.0, diameter_ / 9.0);
    // The stroke is centred on the circle: diameter 36 gives pen 4, and the inset of 4 leaves 2
    // clear outside the stroke.
    const QRectF circle = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = theme::kAccent;
    track.setAlphaF(0.2);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(circle);
    // The negated angle turns the arc clockwise: at 90 it starts at the bottom.
    painter.setPen(QPen(theme::kAccent, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise.
    painter.drawArc(circle, -angle_ * 16, 100 * 16);
}

} // namespace velto::app
