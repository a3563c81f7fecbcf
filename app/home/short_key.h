#pragma once

#include <QString>

namespace velto::app {

// A certificate fingerprint as people compare it between two screens: its first 16 hex
// digits in four groups of four ("a1b2 c3d4 e5f6 0718"). Empty when the text does not start
// with 16 hex digits: there is then nothing trustworthy to compare.
QString shortKey(const QString& fingerprint);

} // namespace velto::app
