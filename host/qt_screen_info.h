#pragma once

#include "shell/facilities.h"

namespace velto::host {

// Screen information from the primary QScreen.
class QtScreenInfo : public app::ScreenInfo {
  public:
    QRect availableGeometry() const override;
};

} // namespace velto::host
