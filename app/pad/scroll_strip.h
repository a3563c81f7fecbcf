#pragma once

#include <QWidget>

#include <optional>

namespace velto::app {

class PadGestures;

// The narrow strip at the touchpad's right: a vertical drag on it scrolls, dragging down
// scrolls down. Takes one finger or the mouse; the wheel over it scrolls as well.
class ScrollStrip : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 44;

    explicit ScrollStrip(PadGestures& gestures, QWidget* parent = nullptr);

  protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void _dragTo(double y);

    PadGestures& gestures_;
    // Height of the dragging finger or mouse at its last event; none between drags.
    std::optional<double> lastY_;
    // The touch point that drags; later fingers of the same touch are ignored.
    int dragFinger_ = 0;
};

} // namespace velto::app
