#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace velto {

// Points DISPLAY elsewhere (or nowhere, for nullptr) until the end of the scope, so tests
// that run in one process do not leak the change into each other.
class ScopedDisplay {
  public:
    explicit ScopedDisplay(const char* display) {
        if (const char* old = std::getenv("DISPLAY")) {
            old_ = old;
        }
        if (display == nullptr) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", display, 1);
        }
    }
    ~ScopedDisplay() {
        if (old_) {
            setenv("DISPLAY", old_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;

  private:
    std::optional<std::string> old_;
};

} // namespace velto
