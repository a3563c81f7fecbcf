/*
 * Draws a switch that asks for a change instead of making it. A click, Space, Enter or a screen
 * reader's press ends in `nextCheckState()`, which emits the wanted value; the owner's
 * `setChecked()` then changes the state, and the resulting `toggled` signal slides the knob.
 * Painting takes the colour from the state and the position from `knob_`, so the colour changes at
 * once while the knob is still moving.
 */
#include "home/square_switch.h"

#include "shell/theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace velto::app {
namespace {

constexpr int kSlideMs = 160;
constexpr QSize kSize{46, 26};

// What screen readers see: a check box whose "Toggle" and "Press" do what a click does. Qt's
// own interface for checkable buttons toggles the shown value directly, which this switch
// must never do: its owner decides.
class SwitchAccessible : public QAccessibleWidget {
  public:
    explicit SwitchAccessible(SquareSwitch* control)
        : QAccessibleWidget(control, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = control()->isChecked();
        return state;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (control()->isEnabled()) {
            names.prepend(pressAction());
            names.prepend(toggleAction());
        }
        return names;
    }

    // `click()` takes the same path as the mouse, so the owner is asked here too. On a disabled
    // switch both actions do nothing; other names go to the base class.
    void doAction(const QString& name) override {
        if (name == toggleAction() || name == pressAction()) {
            if (control()->isEnabled()) {
                control()->click();
            }
            return;
        }
        QAccessibleWidget::doAction(name);
    }

  private:
    SquareSwitch* control() const { return static_cast<SquareSwitch*>(widget()); }
};

// Returning null for other classes lets Qt go on looking for an interface that fits them.
QAccessibleInterface* switchAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String(SquareSwitch::staticMetaObject.className())) {
        if (auto* control = qobject_cast<SquareSwitch*>(object)) {
            return new SwitchAccessible(control);
        }
    }
    return nullptr;
}

} // namespace

SquareSwitch::SquareSwitch(QWidget* parent)
    : QAbstractButton(parent), slide_(new QVariantAnimation(this)) {
    // A static local is initialised once, so the factory is installed with the first switch and
    // not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(switchAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    slide_->setDuration(kSlideMs);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        knob_ = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, &SquareSwitch::slideKnob);
}

QSize SquareSwitch::sizeHint() const {
    return kSize;
}

void SquareSwitch::nextCheckState() {
    // The owner decides; the value shown changes only through setChecked().
    emit toggleRequested(!isChecked());
}

void SquareSwitch::keyPressEvent(QKeyEvent* event) {
    // The base class handles Space. Returning here keeps Enter from travelling on to a dialog,
    // which could press its default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SquareSwitch::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SquareSwitch::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SquareSwitch::slideKnob(bool on) {
    slide_->stop();
    slide_->setStartValue(knob_);
    slide_->setEndValue(on ? 1.0 : 0.0);
    if (isVisible()) {
        slide_->start();
    } else {
        knob_ = on ? 1.0 : 0.0;
        update();
    }
}

void SquareSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor off = hovered_ ? theme::kTextDim : theme::kDivider.lighter(140);
    QColor fill = isChecked() ? theme::kAccent : off;
    if (!isEnabled()) {
        fill.setAlphaF(0.4);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, 6, 6);
    if (hasFocus()) {
        painter.setPen(QPen(theme::kText, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-0.25, -0.25, 0.25, 0.25), 6, 6);
    }
    // At 46 by 26 the track is 44 by 24 and the knob 18 wide, so x runs from 4 to 24 and leaves 3
    // pixels of track at either end.
    const qreal side = track.height() - 6;
    const qreal x = track.left() + 3 + knob_ * (track.width() - 6 - side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(x, track.top() + 3, side, side), 4, 4);
}

} // namespace velto::app
