#!/usr/bin/env bash
# Runs every end-to-end test of the suite RUNS times (default 20) with two busy loops beside
# them, inside scripts/sandbox.sh, and prints how often each one passed. The loops keep both
# cores of a small machine busy, as other builds would: a test that waits for a fixed time
# instead of a condition, or a race in the program, shows up here. Not part of CI: run it by
# hand after changing an end-to-end test or what it drives.
#
# Usage: scripts/stress_e2e.sh [RUNS] [REGEX]
#   REGEX selects the tests (default: every test where the real program or velto-cli meets a
#   real agent: the desktop program's end-to-end tests and the command line's sessions).
#   Stops after STRESS_MAX_MINUTES (default 180) whatever RUNS says.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
regex=${2:-'EndToEnd|DesktopSession|VeltoCliSession|VeltoCliStop|VeltoCliRefusal|VeltoCliDiscoverAgent'}
max_minutes=${STRESS_MAX_MINUTES:-180}
logs=$(mktemp -d)

loops=()
stop_loops() {
    for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap stop_loops EXIT
# Each loop ends by itself at the time limit too, should this script be killed outright.
for _ in 1 2; do
    timeout "$((max_minutes * 60))" sh -c 'while :; do :; done' &
    loops+=($!)
done

cd "$root"
deadline=$((SECONDS + max_minutes * 60))
done_runs=0
for run in $(seq "$runs"); do
    if [ "$SECONDS" -ge "$deadline" ]; then
        echo "time limit reached after $done_runs runs" >&2
        break
    fi
    # ctest's own exit status is read from the log: a failing run must not stop the loop.
    "$root/scripts/sandbox.sh" ctest --preset default -R "$regex" --output-on-failure \
        >"$logs/run-$run.log" 2>&1 || true
    done_runs=$run
    failed=$(grep -c '\*\*\*Failed\|\*\*\*Exception\|\*\*\*Timeout\| Failed  ' "$logs/run-$run.log" || true)
    echo "run $run: $failed failed"
done

echo
echo "passes of each test over $done_runs runs (two busy loops beside):"
grep -h 'Test *#[0-9]*: ' "$logs"/run-*.log |
    sed -E 's/.*Test *#[0-9]+: ([^ ]+) .*\.\.\.+ *(\*\*\*)?([A-Za-z]+).*/\1 \3/' |
    awk '{ total[$1]++; if ($2 == "Passed") passed[$1]++ }
         END { for (t in total) printf "%3d/%-3d %s\n", passed[t], total[t], t }' | sort -k2
echo "logs: $logs"
