#pragma once

#include "shell/home_deps.h"

#include <QWidget>

namespace velto::app {

class ShellEvents;

// A minimal home screen: the device's name, and the tray and window events.
class PlaceholderHome : public QWidget {
    Q_OBJECT
  public:
    explicit PlaceholderHome(const HomeDeps& deps, QWidget* parent = nullptr);

  private:
    ShellEvents* events_;
};

} // namespace velto::app
