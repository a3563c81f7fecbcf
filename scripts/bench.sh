#!/usr/bin/env bash
# Builds the benchmarks and runs them all in the private network namespace. Each prints its
# figures next to a reference measured in the same run; the figures held against a target
# are gathered into one table at the end. VELTO_BENCH_QUICK=1 shortens every window for a
# smoke run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
cmake --preset default -DVELTO_BUILD_BENCHMARKS=ON >/dev/null
cmake --build --preset default

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
export VELTO_BENCH_SUMMARY="$summary"
failed=()
for bench in "$root"/build/default/bin/bench_*; do
    [ -x "$bench" ] || continue
    echo "== $(basename "$bench")"
    if ! timeout 900 "$root/scripts/sandbox.sh" "$bench"; then
        failed+=("$(basename "$bench")")
    fi
done

echo
echo "== summary ($(nproc) cores, $(uptime | sed 's/.*load average/load average/'))"
awk -F'\t' '
    BEGIN { printf "%-42s | %-20s | %-26s | %-8s | %-16s | %s\n", "figure", "measured", "reference", "ratio", "target", "met?" }
    { printf "%-42s | %-20s | %-26s | %-8s | %-16s | %s\n", $1, $2, $3, $4, $5, $6 }
' "$summary"
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed: ${failed[*]}" >&2
    exit 1
fi
