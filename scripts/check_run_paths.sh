#!/usr/bin/env bash
# Checks that every ELF file under ROOT finds its own libraries only inside ROOT, relative to
# itself: each run-path entry (DT_RUNPATH or DT_RPATH) must start with $ORIGIN and stay within
# ROOT. An empty entry means the current directory, and an absolute one (the build tree, say)
# a place outside the install: either lets a library planted there run inside the program.
# Usage: scripts/check_run_paths.sh ROOT   (prints each offending entry; status 1 if any)
set -euo pipefail
export LC_ALL=C

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 ROOT" >&2
    exit 2
fi
root=$(realpath -- "$1")
status=0

refuse() {
    echo "$1: run path [$2]: $3" >&2
    status=1
}

while IFS= read -r -d '' file; do
    [ "$(head -c 4 -- "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
    origin=$(dirname -- "$file")
    # One line per DT_RUNPATH or DT_RPATH, its value between the brackets.
    while IFS= read -r value; do
        # awk keeps empty fields, leading and trailing ones included.
        while IFS= read -r entry; do
            # shellcheck disable=SC2016 # $ORIGIN is the loader's own token, taken literally
            case $entry in
            '')
                refuse "$file" "$value" "empty entry (the current directory)"
                continue
                ;;
            '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
            *)
                refuse "$file" "$value" "'$entry' is not relative to \$ORIGIN"
                continue
                ;;
            esac
            rest=${entry#\$\{ORIGIN\}}
            rest=${rest#\$ORIGIN}
            resolved=$(realpath -m -- "$origin/$rest")
            case $resolved in
            "$root" | "$root"/*) ;;
            *) refuse "$file" "$value" "'$entry' leads outside $root" ;;
            esac
        done < <(awk -F: '{ for (i = 1; i <= NF; i++) print $i; if (NF == 0) print "" }' <<<"$value")
    done < <(readelf -d --wide -- "$file" |
        sed -n 's/.*(\(RUNPATH\|RPATH\)).*Library r[a-z]*path: \[\(.*\)\]$/\2/p')
done < <(find "$root" -type f -print0)

exit $status
