/*
 * Builds the bash script that installs an unpacked update once the running program has ended. The
 * plan's values become shell variables at the top, and the script's later steps use only those. An
 * archive that fails to unpack or carries the wrong build leaves `work` empty, so the swap helper
 * gets the install directory alone.
 */
#include "updater/install_script.h"

#include "updater/bundle.h"
#include "updater/install_swap.h"

namespace velto::app {

QString shellQuote(const QString& text) {
    QString quoted = text;
    // A quote cannot be escaped inside single quotes, so each one closes the word, adds \' and
    // reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The multi-argument arg() fills all places in one pass, so a path that itself contains "%2" is
// not expanded again. The wait lasts at most about 30 seconds, 300 rounds of 0.1.
QString installScript(const InstallPlan& plan) {
    // Every path is a single-quoted word, so a name with spaces, quotes, $ or backticks stays
    // a name.
    return QStringLiteral(R"SH(#!/bin/bash
# Installs a downloaded Velto update. Written and started by the running program just before
# it exits; safe to run again.
old_pid=%1
archive=%2
install_dir=%3
build=%4
marker=%5
swap=%6
copy=%7

# A new start would hand over to the old instance and vanish: wait until it has ended.
for _ in $(seq 1 300); do
    kill -0 "$old_pid" 2>/dev/null || break
    sleep 0.1
done

# Beside the install directory, on the same file system, so the swap is one rename; mktemp
# makes it private to this user, and it stays so whatever the archive says of "./".
work=$(mktemp -d -- "$(dirname -- "$install_dir")/.velto-update.XXXXXX") || work=
if [ -n "$work" ] &&
    ! { tar -xzf "$archive" -C "$work" --no-same-owner --no-overwrite-dir 2>/dev/null &&
    [ -f "$work/$copy/bin/velto" ] && [ -f "$work/$copy/$marker" ] &&
    [ "$(head -c 4096 -- "$work/$copy/$marker" | tr -d ' \t\r\n' |
        sed -n 's/.*"build":\([0-9][0-9]*\).*/\1/p')" = "$build" ]; }; then
    # Only the unusable new copy is in there.
    rm -rf -- "$work"
    work=
fi
rm -f -- "$archive"

# velto-swap exchanges the directories (bash cannot do that atomically), removes the previous
# install once the new one is confirmed in place, and becomes the program now there.
cd / && exec "$swap" "$install_dir" ${work:+"$work"} </dev/null >/dev/null 2>&1
)SH")
        .arg(QString::number(plan.oldPid), shellQuote(plan.archivePath),
             shellQuote(plan.installDir), QString::number(plan.build),
             shellQuote(QLatin1String(kBundleMarker)), shellQuote(plan.swapHelper),
             shellQuote(QLatin1String(kUnpackedCopy)));
}

} // namespace velto::app
