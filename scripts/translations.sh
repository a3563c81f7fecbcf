#!/usr/bin/env bash
# Keeps the English translation of the desktop program (app/translations/velto_en.ts) in step
# with the texts of app/ and host/, with Qt's lupdate.
# Usage: scripts/translations.sh update   rewrites the file from the sources: new texts come in
#                                         unfinished (translate them, and drop type="unfinished"),
#                                         texts gone from the sources leave
#        scripts/translations.sh check    fails when a text lacks finished English, when the file
#                                         holds a text the sources no longer have, or when
#                                         lupdate warns (a tr() it cannot place); changes nothing
# LUPDATE names the tool (default: Debian's /usr/lib/qt6/bin/lupdate).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
lupdate=${LUPDATE:-/usr/lib/qt6/bin/lupdate}
ts=app/translations/velto_en.ts
cd "$root"

# No line numbers in the file: it changes only when a text does.
case "${1:-}" in
update)
    "$lupdate" -locations none -source-language ru_RU -target-language en_US -no-obsolete app host -ts "$ts"
    ;;
check)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cp "$ts" "$work/velto_en.ts"
    if ! "$lupdate" -locations none -source-language ru_RU -target-language en_US app host -ts "$work/velto_en.ts" \
        >"$work/lupdate.log" 2>&1; then
        cat "$work/lupdate.log" >&2
        exit 1
    fi
    status=0
    if grep -i 'warning' "$work/lupdate.log" >&2; then
        status=1
    fi
    # Every entry that is not a finished translation of a text the sources still have.
    python3 - "$work/velto_en.ts" <<'PY' || status=1
import sys
import xml.etree.ElementTree as tree

bad = 0
for context in tree.parse(sys.argv[1]).getroot().iter("context"):
    for message in context.iter("message"):
        translation = message.find("translation")
        kind = translation.get("type", "")
        numerus = translation.findall("numerusform")
        empty = not (translation.text or "").strip() and not any(
            (form.text or "").strip() for form in numerus)
        if kind or empty:
            bad += 1
            why = kind or "empty"
            print(f"{why}: [{context.findtext('name')}] {message.findtext('source')!r}",
                  file=sys.stderr)
if bad:
    print(f"{bad} entries of app/translations/velto_en.ts need work: "
          "run scripts/translations.sh update and translate them", file=sys.stderr)
sys.exit(1 if bad else 0)
PY
    exit $status
    ;;
*)
    echo "usage: $0 update|check" >&2
    exit 2
    ;;
esac
