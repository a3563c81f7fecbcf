#pragma once

#include <functional>
#include <string>

namespace velto::app {

// What finishing an update works with; the helper program fills it with the real calls, tests
// with fakes.
struct SwapDeps {
    // Exchanges two directory entries atomically (renameat2 with RENAME_EXCHANGE): 0, or the
    // errno value of the failure, in which case nothing moved.
    std::function<int(int fromDir, const char* from, int toDir, const char* to)> exchange;
    // Starts `program` in place of this process; returns only when that failed.
    std::function<void(const std::string& program)> start;
};

enum class SwapOutcome {
    // The new copy is confirmed in place and the previous install was removed.
    Swapped,
    // Nothing was exchanged; the install is as it was.
    Kept,
    // The place is not private to this user, or what moved could not be confirmed: nothing was
    // removed and nothing started.
    Refused,
};

// The name of the new copy inside the work directory, as the release archive holds it.
inline constexpr const char* kUnpackedCopy = "Velto";

// The end of an install. `installDir` is the self-contained install; `workDir` (may be empty:
// nothing to swap) is this user's private directory beside it, holding the new copy, unpacked
// and checked, as `Velto`. Exchanges the two atomically, and only once the new copy is
// confirmed in the install's place removes the work directory with the previous install in
// it. Then starts `installDir/bin/velto`, the copy now in place, after checking that it is
// the directory that was moved in (or, when nothing was exchanged, the install as it was) and
// that only this user can change it.
SwapOutcome
finishUpdate(const std::string& installDir, const std::string& workDir, const SwapDeps& deps);

} // namespace velto::app
