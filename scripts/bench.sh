#!/usr/bin/env bash
# Builds the benchmarks and runs them all in the private network namespace. Each prints its
# figures next to a reference measured in the same run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
cmake --preset default >/dev/null
cmake --build --preset default
for bench in "$root"/build/default/bin/bench_*; do
    [ -x "$bench" ] || continue
    echo "== $(basename "$bench")"
    "$root/scripts/sandbox.sh" "$bench"
done
