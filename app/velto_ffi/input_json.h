#pragma once

#include <QString>

// The input-event JSON texts the facade sends. Real numbers always carry a fractional part
// ({"t":"Move","dx":1.0,"dy":-2.5}), which QJsonDocument would drop.
namespace velto::app::input_json {

QString key(const QString& name);
QString text(const QString& s);
QString move(double dx, double dy);
QString scroll(double dy);
QString click(const QString& button);

// A JSON number that shows its fraction when whole: 1.0, -2.5, 0.1.
QString real(double value);

} // namespace velto::app::input_json
