#include "velto_ffi/core_error.h"

#include <QHash>

namespace velto::app {
namespace {

// One line per code of velto_core.h, plus the facade's own two. Keyed by code so that the
// texts can be translated without touching any decision.
const QHash<QString, QString>& texts() {
    static const QHash<QString, QString> table = {
        {QStringLiteral("pin_required"), QStringLiteral("нужен PIN с экрана компьютера")},
        {QStringLiteral("pin_wrong"), QStringLiteral("неверный PIN")},
        {QStringLiteral("locked_out"),
         QStringLiteral("слишком много неверных PIN, попробуйте позже")},
        {QStringLiteral("agent_unverified"),
         QStringLiteral("компьютер не прошёл проверку подлинности")},
        {QStringLiteral("refused"), QStringLiteral("компьютер отказал в подключении")},
        {QStringLiteral("timeout"), QStringLiteral("компьютер не ответил вовремя")},
        {QStringLiteral("unreachable"), QStringLiteral("нет пути к компьютеру по сети")},
        {QStringLiteral("tls"), QStringLiteral("не удалось установить защищённое соединение")},
        {QStringLiteral("protocol"), QStringLiteral("компьютер нарушил протокол")},
        {QStringLiteral("bad_address"), QStringLiteral("неверный адрес")},
        {QStringLiteral("identity"),
         QStringLiteral("не удалось прочитать или создать удостоверение этого устройства")},
        {QStringLiteral("trust_file"),
         QStringLiteral("файл доверенных устройств не читается или не записывается")},
        {QStringLiteral("bind"), QStringLiteral("порт уже занят другой программой")},
        {QStringLiteral("no_data_dir"),
         QStringLiteral("нет папки для данных программы (HOME не задан)")},
        {QStringLiteral("legacy_pairing"),
         QStringLiteral("компьютер знает только старый, менее надёжный пейринг")},
        {QStringLiteral("pairing_aborted"),
         QStringLiteral("пейринг прерван: компьютер прислал неверные данные")},
        {QStringLiteral("internal"), QStringLiteral("внутренняя ошибка")},
        {core_codes::kUnavailable, QStringLiteral("библиотека ядра недоступна")},
        {core_codes::kBadResponse, QStringLiteral("непонятный ответ ядра")},
    };
    return table;
}

} // namespace

std::optional<CoreError> errorOf(const QJsonObject& answer) {
    const QJsonValue ok = answer.value(QLatin1String("ok"));
    const QJsonValue error = answer.value(QLatin1String("error"));
    if (ok.toBool() || (ok.isUndefined() && error.isUndefined())) {
        return std::nullopt;
    }
    return CoreError{answer.value(QLatin1String("code")).toString(), error.toString()};
}

QString errorText(const QString& code) {
    return texts().value(code);
}

QString describe(const CoreError& error) {
    const QString text = errorText(error.code);
    if (text.isEmpty()) {
        return error.detail;
    }
    if (error.detail.isEmpty() || error.detail == text) {
        return text;
    }
    return text + QStringLiteral(" — ") + error.detail;
}

} // namespace velto::app
