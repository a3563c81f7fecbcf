/*
 * Builds the JSON texts for input events, one function per event kind, from fixed templates filled
 * with escaped strings and formatted numbers.
 */
#include "velto_ffi/input_json.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <charconv>
#include <cmath>

namespace velto::app::input_json {
namespace {

// A JSON string literal, quotes included.
QString quoted(const QString& s) {
    // Qt's JSON writer does the escaping: a"b becomes ["a\"b"], and dropping the first and last
    // byte leaves the literal.
    const QByteArray array = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    // "[...]" around the one element.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

QString real(double value) {
    if (!std::isfinite(value)) {
        // JSON has no infinities; nothing a gesture produces gets here.
        return QStringLiteral("0.0");
    }
    char buffer[64];
    // to_chars ignores the locale, so the decimal sign is a point, and it writes the shortest text
    // that reads back as the same value. 3 gives "3" and becomes "3.0"; 0.5 and 1e+30 stay as they
    // are.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, static_cast<int>(result.ptr - buffer));
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString key(const QString& name) {
    return QStringLiteral(R"({"t":"Key","name":%1})").arg(quoted(name));
}

QString text(const QString& s) {
    return QStringLiteral(R"({"t":"Text","s":%1})").arg(quoted(s));
}

QString move(double dx, double dy) {
    return QStringLiteral(R"({"t":"Move","dx":%1,"dy":%2})").arg(real(dx), real(dy));
}

QString scroll(double dy) {
    return QStringLiteral(R"({"t":"Scroll","dx":0.0,"dy":%1})").arg(real(dy));
}

QString click(const QString& button) {
    return QStringLiteral(R"({"t":"Click","button":%1})").arg(quoted(button));
}

} // namespace velto::app::input_json
