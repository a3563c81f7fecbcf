#pragma once

#include "common/result.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace velto {

// The agent's pairing PIN as it stands now. A PIN the service drew itself is replaced after
// every successful pairing and whenever a lockout starts, so a PIN seen once (or guessed at
// length) is of no further use; a PIN the caller chose stays as it is. Shared by the agent
// server, which changes it, and the service's status, which shows it.
class PairingPin {
  public:
    enum class Change { paired, locked_out };

    struct State {
        std::string pin;
        // How often the PIN has been replaced since the service started.
        std::uint64_t changes = 0;
        // Why it was replaced last; nothing before the first change.
        std::optional<Change> last_change;
    };

    using Draw = std::function<Result<std::string>()>;

    // `fixed`: the caller chose the PIN, and it never changes. `draw` makes new PINs.
    PairingPin(std::string pin, bool fixed, Draw draw);

    std::string current() const;
    State state() const;
    // Draws a new PIN unless the PIN is fixed; a failed draw keeps the old one.
    void renew(Change why);

  private:
    mutable std::mutex mutex_;
    State state_;
    const bool fixed_;
    const Draw draw_;
};

} // namespace velto
