#pragma once

#include <string>
#include <sys/stat.h>

namespace velto::app {

// Whether a self-contained install may replace itself where it is. Only a place that no other
// user can change qualifies: whoever can rename entries beside the install could swap in a
// program of their own for the one the update starts.
enum class InstallPlace {
    // Only this user can change the install and the folder holding it.
    Private,
    // Group or others may write the folder holding the install (a shared temporary folder).
    OthersCanWrite,
    // The install or the folder holding it belongs to another user.
    NotOwned,
    // This user cannot rename entries in the folder holding the install.
    NotWritable,
    // The install is not a directory, or cannot be looked at.
    Missing,
};

// Owned by this user, and no write permission for group or others.
bool ownedPrivately(const struct stat& entry);

// Judges the folder open at `parentFd` and the install `name` in it (not followed when it is a
// symbolic link).
InstallPlace judgeInstallPlace(int parentFd, const std::string& name);

// Judges the install directory `installDir` (an absolute path) and its parent.
InstallPlace judgeInstallPlace(const std::string& installDir);

} // namespace velto::app
