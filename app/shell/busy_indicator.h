#pragma once

#include <QProgressBar>

class QVariantAnimation;

namespace velto::app {

// A small circular indicator that spins while visible. A progress bar without a range
// underneath, so screen readers read it as busy.
class BusyIndicator : public QProgressBar {
    Q_OBJECT
  public:
    explicit BusyIndicator(int diameter, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    int diameter_;
    // Start angle of the arc in degrees.
    int angle_ = 0;
    QVariantAnimation* spin_;
};

} // namespace velto::app
