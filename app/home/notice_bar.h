#pragma once

#include <QLabel>

class QTimer;

namespace velto::app {

// Transient notices at the bottom of the home screen: one at a time, a newer one replaces the
// older, each gone after a few seconds. Screen readers are told of each one.
class NoticeBar : public QLabel {
    Q_OBJECT
  public:
    static constexpr int kDefaultMs = 4000;

    explicit NoticeBar(QWidget* parent);

    void notify(const QString& text, int durationMs = kDefaultMs);

  protected:
    // Keeps the notice at the bottom centre of its parent.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void place();

    QTimer* expiry_;
};

} // namespace velto::app
