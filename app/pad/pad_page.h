#pragma once

#include "pad/pad_gestures.h"
#include "pad/pad_sender.h"

#include <QWidget>

namespace velto::app {

class PadKeyboard;
class Velto;

// The touchpad and keyboard for one connected computer. Closing it (its back control or
// Alt+Left) ends the session with one disconnect and emits closed(); the opener then removes
// the page.
class PadPage : public QWidget {
    Q_OBJECT
  public:
    PadPage(Velto& core, QString title, QWidget* parent = nullptr);
    // `nowMs` times taps; tests hand in a clock they control.
    PadPage(Velto& core, QString title, QWidget* parent, MsClock nowMs);

  signals:
    void closed();

  protected:
    // Keys that reach the page itself belong to the remote computer, Tab included.
    bool event(QEvent* event) override;

  private:
    QWidget* _topBar();
    QWidget* _buttonRow();
    void _close();

    Velto& core_;
    QString title_;
    PadSender sender_;
    PadGestures gestures_;
    PadKeyboard* keyboard_;
    // Set by the first close, so the session is ended once however the page is left.
    bool closing_ = false;
};

} // namespace velto::app
