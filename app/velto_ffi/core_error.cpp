/*
 * Turns the core's JSON answers into failures and failures into text for the person. One function
 * extracts the code and detail from an answer, and another joins the translated text for the code
 * with that detail. Both the lookup and the joining use one table from codes to untranslated
 * source texts, so a language change needs no rebuild of the table.
 */
#include "velto_ffi/core_error.h"

#include <QCoreApplication>
#include <QHash>

namespace velto::app {
namespace {

// Must stay equal to the context literal in each table entry: translations are filed under that
// context, and a lookup under another one finds nothing and shows the Russian source.
constexpr char kContext[] = "velto::app::CoreError";

// One line per code of velto_core.h, plus the facade's own two, as written (in Russian): they
// are translated when shown. Keyed by code so that no decision depends on a text.
const QHash<QString, const char*>& texts() {
    // Built once, on the first call, and safely so when several threads arrive together.
    // QT_TRANSLATE_NOOP only marks a literal for extraction and leaves it unchanged.
    static const QHash<QString, const char*> table = {
        {QStringLiteral("pin_required"),
         QT_TRANSLATE_NOOP("velto::app::CoreError", "нужен PIN с экрана компьютера")},
        {QStringLiteral("pin_wrong"), QT_TRANSLATE_NOOP("velto::app::CoreError", "неверный PIN")},
        {QStringLiteral("locked_out"),
         QT_TRANSLATE_NOOP("velto::app::CoreError",
                           "слишком много неверных PIN, попробуйте позже")},
        {QStringLiteral("agent_unverified"),
         QT_TRANSLATE_NOOP("velto::app::CoreError", "компьютер не прошёл проверку подлинности")},
        {QStringLiteral("refused"),
         QT_TRANSLATE_NOOP("velto::app::CoreError", "компьютер отказал в подключении")},
        {QStringLiteral("timeout"),
         QT_TRANSLATE_NOOP("velto::app::CoreError", "компьютер не ответил вовремя")},
        {QStringLiteral("unreachable"),
         QT_TRANSLATE_NOOP("velto::app::CoreError", "нет пути к компьютеру по сети")},
        {QStringLiteral("tls"),
         QT_TRANSLATE_NOOP("velto::app::CoreError", "не удалось установить защищённое соединение")},
        {QStringLiteral("protocol"),
         QT_TRANSLATE_NOOP("velto::app::CoreError", "компьютер нарушил протокол")},
        {QStringLiteral("bad_address"),
         QT_TRANSLATE_NOOP("velto::app::CoreError", "неверный адрес")},
        {QStringLiteral("identity"),
         QT_TRANSLATE_NOOP("velto::app::CoreError",
                           "не удалось прочитать или создать удостоверение этого устройства")},
        {QStringLiteral("trust_file"),
         QT_TRANSLATE_NOOP("velto::app::CoreError",
                           "файл доверенных устройств не читается или не записывается")},
        {QStringLiteral("bind"),
         QT_TRANSLATE_NOOP("velto::app::CoreError", "порт уже занят другой программой")},
        {QStringLiteral("no_data_dir"),
         QT_TRANSLATE_NOOP("velto::app::CoreError",
                           "нет папки для данных программы (HOME не задан)")},
        {QStringLiteral("legacy_pairing"),
         QT_TRANSLATE_NOOP("velto::app::CoreError",
                           "компьютер знает только старый, менее надёжный пейринг")},
        {QStringLiteral("pairing_aborted"),
         QT_TRANSLATE_NOOP("velto::app::CoreError",
                           "пейринг прерван: компьютер прислал неверные данные")},
        {QStringLiteral("internal"),
         QT_TRANSLATE_NOOP("velto::app::CoreError", "внутренняя ошибка")},
        {core_codes::kUnavailable,
         QT_TRANSLATE_NOOP("velto::app::CoreError", "библиотека ядра недоступна")},
        {core_codes::kBadResponse,
         QT_TRANSLATE_NOOP("velto::app::CoreError", "непонятный ответ ядра")},
    };
    return table;
}

} // namespace

std::optional<CoreError> errorOf(const QJsonObject& answer) {
    const QJsonValue ok = answer.value(QLatin1String("ok"));
    const QJsonValue error = answer.value(QLatin1String("error"));
    // A true `ok` wins even beside an `error` member, and an answer with neither member is a
    // success, as a plain data object would be. An `error` alone is a failure, and so is an `ok`
    // that is not a boolean, because toBool then gives false.
    if (ok.toBool() || (ok.isUndefined() && error.isUndefined())) {
        return std::nullopt;
    }
    return CoreError{answer.value(QLatin1String("code")).toString(), error.toString()};
}

QString errorText(const QString& code) {
    // A code missing from the table gives a null pointer, which becomes an empty text.
    const char* source = texts().value(code);
    return source == nullptr ? QString() : QCoreApplication::translate(kContext, source);
}

QString describe(const CoreError& error) {
    const QString text = errorText(error.code);
    if (text.isEmpty()) {
        return error.detail;
    }
    // The core writes in Russian: its detail may be the very text of the code, untranslated.
    if (error.detail.isEmpty() || error.detail == text ||
        error.detail == QString::fromUtf8(texts().value(error.code))) {
        return text;
    }
    return text + QStringLiteral(" — ") + error.detail;
}

} // namespace velto::app
