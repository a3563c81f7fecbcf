#pragma once

#include "common/result.h"

#include <string>
#include <string_view>

namespace velto {

// Label of the controller's proof (`tag_c` of `Pair`). Part of the protocol: every build of
// both sides must use exactly these bytes.
inline constexpr std::string_view controller_proof_label = "velto/pair";
// Label of the agent's proof (`tag_s` of `PairOk`); differs from the controller's so that one
// side's proof can never be replayed as the other's.
inline constexpr std::string_view agent_proof_label = "velto/pair-ok";

// The pairing proof: HMAC-SHA-256 keyed with the PIN's bytes over
// label "|" first_fp "|" second_fp, as 64 lower-case hex digits. Fails only when the crypto
// library refuses to compute (for instance a FIPS-mode policy on short keys); callers must
// then abort pairing rather than compare against an empty proof.
Result<std::string> hmac_hex(std::string_view pin,
                             std::string_view label,
                             std::string_view first_fp,
                             std::string_view second_fp);

// Compares a received proof (or fingerprint) with the expected one. Texts of different
// lengths are unequal at once; otherwise every byte is visited whatever the differences, so
// the time taken does not reveal how much of a guess was right.
bool proofs_equal(std::string_view received, std::string_view expected);

} // namespace velto
