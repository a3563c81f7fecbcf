#!/usr/bin/env bash
# scripts/check_run_paths.sh on small programs linked with the run paths it must accept and
# refuse: only entries relative to $ORIGIN that stay inside the checked tree pass.
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"
check="$(dirname "$0")/../../scripts/check_run_paths.sh"

printf 'int main(void) { return 0; }\n' >"$scratch/main.c"
# link NAME RUNPATH: tree/bin/NAME with that run path.
link() {
    mkdir -p "$scratch/$1/bin" "$scratch/$1/lib"
    cc "$scratch/main.c" -o "$scratch/$1/bin/program" -Wl,--enable-new-dtags,-rpath,"$2" ||
        fail "cannot link with run path $2"
}

# shellcheck disable=SC2016 # run paths, taken literally
{
    accepted=('$ORIGIN/../lib' '${ORIGIN}/../lib:$ORIGIN')
    refused=('$ORIGIN:' '::$ORIGIN' "$scratch/elsewhere" '$ORIGIN/../..')
}
for runpath in "${accepted[@]}"; do
    link accepted "$runpath"
    "$check" "$scratch/accepted" || fail "refused the run path $runpath"
done
for runpath in "${refused[@]}"; do
    link refused "$runpath"
    if "$check" "$scratch/refused" 2>"$scratch/refused.log"; then
        fail "accepted the run path $runpath"
    fi
    grep -qF "[$runpath]" "$scratch/refused.log" || fail "no reason given: $(cat "$scratch/refused.log")"
done
echo "run paths: ${#accepted[@]} accepted, ${#refused[@]} refused"
