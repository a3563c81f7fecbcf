#include "updater/install_script.h"

#include "updater/bundle.h"

namespace velto::app {

QString shellQuote(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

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

# A new start would hand over to the old instance and vanish: wait until it has ended.
for _ in $(seq 1 300); do
    kill -0 "$old_pid" 2>/dev/null || break
    sleep 0.1
done

parent=$(dirname -- "$install_dir")
# Beside the install directory, on the same file system, so the swap is two renames.
work=$(mktemp -d -- "$parent/.velto-update.XXXXXX") || work=
if [ -n "$work" ] && tar -xzf "$archive" -C "$work" --no-same-owner 2>/dev/null &&
    [ -f "$work/Velto/bin/velto" ] && [ -f "$work/Velto/$marker" ] &&
    [ "$(head -c 4096 -- "$work/Velto/$marker" | tr -d ' \t\r\n' |
        sed -n 's/.*"build":\([0-9][0-9]*\).*/\1/p')" = "$build" ]; then
    if mv -T -- "$install_dir" "$work/previous"; then
        if ! mv -T -- "$work/Velto" "$install_dir"; then
            mv -T -- "$work/previous" "$install_dir"
        fi
    fi
fi
[ -n "$work" ] && rm -rf -- "$work"
rm -f -- "$archive"

# The program now in place: the new one, or the old one when nothing was replaced.
cd / && setsid -f -- "$install_dir/bin/velto" </dev/null >/dev/null 2>&1
)SH")
        .arg(QString::number(plan.oldPid), shellQuote(plan.archivePath),
             shellQuote(plan.installDir), QString::number(plan.build),
             shellQuote(QLatin1String(kBundleMarker)));
}

} // namespace velto::app
