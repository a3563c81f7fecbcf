#pragma once

#include <QString>

namespace velto::app {

// What the install script works with.
struct InstallPlan {
    // The running program, which the script waits for to end.
    qint64 oldPid = 0;
    // The verified release archive (.tar.gz holding `Velto/`); the script deletes it.
    QString archivePath;
    // The self-contained install directory that the archive's `Velto/` replaces.
    QString installDir;
    // The build the archive was offered and signed as; its marker must say the same.
    int build = 0;
    // The install's own velto-swap, which exchanges the directories and starts the program.
    QString swapHelper;
};

// `text` as one shell word taken literally: single-quoted, each ' written as '\''.
QString shellQuote(const QString& text);

// The bash script "velto-update.sh": waits for the old program to end, unpacks the archive
// into a private directory beside the install, and when the new copy is complete and of the
// expected build hands it to velto-swap, which exchanges the two atomically and starts the
// program now in place (without a usable copy it starts the install as it is).
QString installScript(const InstallPlan& plan);

} // namespace velto::app
