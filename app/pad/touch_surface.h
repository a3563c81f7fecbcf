#pragma once

#include <QWidget>

class QTouchEvent;

namespace velto::app {

class PadGestures;

// The touchpad area: raw touch points with their identifiers go to the gestures, and so does
// a desktop mouse, acting as one finger. Shows a dim three-line hint.
class TouchSurface : public QWidget {
    Q_OBJECT
  public:
    explicit TouchSurface(PadGestures& gestures, QWidget* parent = nullptr);

  protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void touch(QTouchEvent* event);

    PadGestures& gestures_;
};

} // namespace velto::app
