#pragma once

#include <QString>

namespace velto::app {

class RemoteSession;
class Velto;

// The pad's sends into the session. Events made while the session is not open (lost, being
// taken up again, closing) are dropped, never kept for later. A send that finds the session
// gone tells the session; nothing else is reported, and a missing core library must not take
// the page down.
class PadSender {
  public:
    PadSender(Velto& core, RemoteSession& session) : core_(core), session_(session) {}

    void move(double dx, double dy);
    // Whole scroll steps; positive scrolls down on the remote computer.
    void scroll(double steps);
    void click(const QString& button);
    void key(const QString& name);
    void text(const QString& s);

  private:
    template <class Send> void send(Send send);

    Velto& core_;
    RemoteSession& session_;
};

} // namespace velto::app
