#pragma once

#include "pad/pad_gestures.h"
#include "pad/pad_sender.h"
#include "pad/remote_session.h"

#include <QWidget>

class QLabel;

namespace velto::app {

class PadKeyboard;
class Velto;

// The touchpad and keyboard for one connected computer. While the session is lost and being
// taken up again it says so (and drops what is done meanwhile). Closing it (its back control
// or Alt+Left) ends the session once and emits closed(); the opener then removes the page.
class PadPage : public QWidget {
    Q_OBJECT
  public:
    PadPage(Velto& core, RemoteSession& session, QString title, QWidget* parent = nullptr);
    // `nowMs` times taps; tests hand in a clock they control.
    PadPage(Velto& core, RemoteSession& session, QString title, QWidget* parent, MsClock nowMs);

  signals:
    void closed();

  protected:
    // Keys that reach the page itself belong to the remote computer, Tab included.
    bool event(QEvent* event) override;

  private:
    QWidget* _topBar();
    QWidget* _connectionBanner();
    QWidget* _buttonRow();
    void _showSessionState(RemoteSession::State state);
    void _close();

    RemoteSession& session_;
    QString title_;
    PadSender sender_;
    PadGestures gestures_;
    PadKeyboard* keyboard_;
    // "Связь потеряна…" with a busy indicator, shown while the session is being taken up again.
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    // Set by the first close, so the session is ended once however the page is left.
    bool closing_ = false;
};

} // namespace velto::app
