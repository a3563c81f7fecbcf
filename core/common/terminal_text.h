#pragma once

#include <string>
#include <string_view>

namespace velto {

// Text that came from elsewhere (a peer, a file) made safe to print on a terminal or in a log
// line. Code points a terminal would obey instead of showing are written as \u{hex}: C0
// controls (a line feed could forge a further line), DEL, the C1 controls U+0080..U+009F
// (U+009B starts a control sequence like ESC [), and the bidirectional marks, embeddings,
// overrides and isolates (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069), which
// reorder what follows on the line. Invalid UTF-8 becomes U+FFFD; everything else stays.
std::string terminal_safe(std::string_view text);

} // namespace velto
