#pragma once

#include "stop_signals.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace velto::cli {

// What waiting for the next line brought first.
struct LineOutcome {
    enum Kind {
        // `text` holds the line without its line feed (a last line may lack one).
        line,
        // A line longer than the reader accepts; it was skipped up to its line feed.
        too_long,
        // End of input.
        ended,
        // A stop signal arrived; `signal` says which.
        stopped,
        // Nothing arrived within the quiet time.
        quiet,
        // Reading failed; `text` holds the system's reason.
        failed,
    };
    Kind kind = ended;
    std::string text;
    int signal = 0;
};

// Splits what arrives on a descriptor into lines while staying responsive to stop signals:
// it waits on both at once, so a blocked read never delays stopping.
class LineReader {
  public:
    // `longest`: the longest line kept, in bytes; longer ones are skipped, not buffered.
    LineReader(int fd, std::size_t longest);

    // The next line, or whatever came first. `quiet_after` < 0 waits without limit.
    LineOutcome next(const StopSignals& signals, std::chrono::milliseconds quiet_after);

  private:
    // Takes the next complete line out of the buffer, if there is one.
    bool take_line(LineOutcome& out);

    int fd_;
    std::size_t longest_;
    // Bytes read but not yet handed out.
    std::string buffer_;
    // Set while the rest of an overlong line is being thrown away.
    bool skipping_ = false;
    bool at_end_ = false;
};

} // namespace velto::cli
