#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite in a private network
# namespace. With --ci: warnings are errors, and the AddressSanitizer build runs the suite
# too, and every fuzz target runs for a bounded time. With --tsan: the suite runs under
# ThreadSanitizer instead (too slow for CI). Exits non-zero on any failure.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

ci=false
tsan=false
case "${1:-}" in
    --ci) ci=true ;;
    --tsan) tsan=true ;;
    "") ;;
    *)
        echo "usage: $0 [--ci | --tsan]" >&2
        exit 2
        ;;
esac

"$root/scripts/setup.sh"

run_suite() {
    local preset=$1
    local configure_args=()
    if $ci; then
        # Benchmarks are not part of the suite; scripts/bench.sh builds and runs them.
        configure_args+=(-DVELTO_WERROR=ON -DVELTO_BUILD_BENCHMARKS=OFF -DVELTO_LINE_TABLES_ONLY=ON)
    fi
    echo "== build ($preset)"
    cmake --preset "$preset" "${configure_args[@]}" >/dev/null
    cmake --build --preset "$preset"
    echo "== tests ($preset)"
    # Each test has a network namespace of its own, so they run side by side.
    "$root/scripts/sandbox.sh" ctest --preset "$preset" --parallel "$(nproc)"
}

if $tsan; then
    export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp ${TSAN_OPTIONS:-}"
    run_suite tsan
    exit 0
fi
run_suite default
if $ci; then
    run_suite asan
    echo "== fuzz"
    # The seed corpora are replayed in full first; the rest of the time finds new inputs.
    "$root/scripts/fuzz.sh" "${VELTO_FUZZ_SECONDS:-10}"
fi
