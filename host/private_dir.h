#pragma once

#include <QString>

namespace velto::host {

// Makes `path` a directory only this user may use, creating it (and missing parents) with mode
// 0700, or checks that the one found there is such a directory: a real directory, not a link,
// owned by this user, with no permission for group or others. Returns what is wrong, empty when
// it is fine. An unfit directory is left as it is.
QString ensurePrivateDirectory(const QString& path);

} // namespace velto::host
