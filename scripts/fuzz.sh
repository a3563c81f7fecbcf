#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a bounded time,
# starting from its seed corpus in fuzz/corpus/<target>/. New inputs go to a scratch copy, so
# the repository's corpus only changes when a developer adds to it on purpose. An input that
# crashes a target is kept in build/fuzz/artifacts/ and its log beside it.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-60}

"$root/scripts/setup.sh"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts="$root/build/fuzz/artifacts"
mkdir -p "$artifacts"
status=0
for target in "$root"/build/fuzz/bin/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    mkdir -p "$scratch/$name"
    if [ -d "fuzz/corpus/$name" ]; then
        cp -r "fuzz/corpus/$name/." "$scratch/$name/"
    fi
    echo "== fuzz $name (${seconds}s)"
    if ! "$root/scripts/sandbox.sh" "$target" -max_total_time="$seconds" -timeout=10 \
            -rss_limit_mb=2048 -artifact_prefix="$artifacts/$name-" -print_final_stats=1 \
            "$scratch/$name" > "$scratch/$name.log" 2>&1; then
        tail -n 60 "$scratch/$name.log"
        cp "$scratch/$name.log" "$artifacts/$name.log"
        status=1
    else
        grep -E "stat::number_of_executed_units|Done" "$scratch/$name.log" | tail -n 2 || true
    fi
done
exit $status
