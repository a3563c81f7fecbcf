#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace velto::app {

// The two-state switch of the agent card and the settings dialog. It never changes its own
// value: a click (or Space/Enter) asks for the negated value with toggleRequested(), and the
// owner answers with setChecked(). Checkable, so screen readers read it as a toggle with its
// state. The knob slides in 160 ms.
class SquareSwitch : public QAbstractButton {
    Q_OBJECT
  public:
    explicit SquareSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

  signals:
    void toggleRequested(bool value);

  protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void slideKnob(bool on);

    // Knob position from 0 (left, off) to 1 (right, on), animated on each value change.
    qreal knob_ = 0;
    QVariantAnimation* slide_;
    bool hovered_ = false;
};

} // namespace velto::app
