/*
 * Maps each error code to the fixed word that callers of the C interface read, through a single
 * switch with no state.
 */
#include "common/error_code.h"

namespace velto {

// The views point at string literals, so they stay valid for the life of the program.
std::string_view code_word(ErrorCode code) {
    switch (code) {
    // Leaves the switch to share the final return with values outside the enumeration; without a
    // default label, compilers can warn when a new code has no case.
    case ErrorCode::internal:
        break;
    case ErrorCode::bad_address:
        return "bad_address";
    case ErrorCode::identity:
        return "identity";
    case ErrorCode::trust_file:
        return "trust_file";
    case ErrorCode::bind:
        return "bind";
    case ErrorCode::unreachable:
        return "unreachable";
    case ErrorCode::timeout:
        return "timeout";
    case ErrorCode::tls:
        return "tls";
    case ErrorCode::refused:
        return "refused";
    case ErrorCode::pin_required:
        return "pin_required";
    case ErrorCode::pin_wrong:
        return "pin_wrong";
    case ErrorCode::locked_out:
        return "locked_out";
    case ErrorCode::agent_unverified:
        return "agent_unverified";
    case ErrorCode::protocol:
        return "protocol";
    case ErrorCode::no_data_dir:
        return "no_data_dir";
    case ErrorCode::legacy_pairing:
        return "legacy_pairing";
    case ErrorCode::pairing_aborted:
        return "pairing_aborted";
    }
    return "internal";
}

} // namespace velto
