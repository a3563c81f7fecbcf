#pragma once

#include <string_view>

namespace velto {

// What kind of failure an Error is, as callers of the C interface see it: each code's word is
// the "code" member of an error result, documented in velto_core.h. A failure gets its code
// where its meaning is known (the trust file, the identity, the agent's answer), not guessed
// from its text later.
enum class ErrorCode {
    internal,
    bad_address,
    identity,
    trust_file,
    bind,
    unreachable,
    timeout,
    tls,
    refused,
    pin_required,
    pin_wrong,
    locked_out,
    agent_unverified,
    protocol,
    no_data_dir,
    legacy_pairing,
    pairing_aborted,
};

// The code's word in result texts, e.g. "pin_required".
std::string_view code_word(ErrorCode code);

} // namespace velto
