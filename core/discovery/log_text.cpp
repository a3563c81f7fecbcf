#include "discovery/log_text.h"

#include "common/terminal_text.h"

namespace velto {

std::string debug_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) {
            out.append(", ");
        }
        std::string quoted;
        for (const char c : items[i]) {
            if (c == '"' || c == '\\') {
                quoted.push_back('\\');
            }
            quoted.push_back(c);
        }
        out.push_back('"');
        out.append(terminal_safe(quoted));
        out.push_back('"');
    }
    out.push_back(']');
    return out;
}

} // namespace velto
