#pragma once

#include <QString>

namespace velto::app {

class Velto;

// The pad's sends into the session. Every result is ignored: a refused event has nowhere to
// be reported, and a missing core library must not take the page down.
class PadSender {
  public:
    explicit PadSender(Velto& core) : core_(core) {}

    void move(double dx, double dy);
    // Whole scroll steps; positive scrolls down on the remote computer.
    void scroll(double steps);
    void click(const QString& button);
    void key(const QString& name);
    void text(const QString& s);

  private:
    Velto& core_;
};

} // namespace velto::app
