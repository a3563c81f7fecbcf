// Failures read by code, and told to the person in the program's language with the core's
// own detail after.
#include "velto_ffi/core_error.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace velto::app {
namespace {

QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

TEST(CoreErrorTest, AnswersCarryTheirFailureByCode) {
    const struct {
        const char* answer;
        std::optional<CoreError> error;
    } cases[] = {
        {R"({"ok":true,"server_fp":"ab"})", std::nullopt},
        {R"({"running":false})", std::nullopt},
        {R"({"fingerprint":"ab","name":"x"})", std::nullopt},
        {R"({"code":"pin_required","error":"требуется PIN для пейринга","ok":false})",
         CoreError{"pin_required", "требуется PIN для пейринга"}},
        {R"({"code":"trust_file","error":"bad trust.json"})",
         CoreError{"trust_file", "bad trust.json"}},
        {R"({"ok":false})", CoreError{"", ""}},
        // The text alone never decides: without a code the failure has none.
        {R"({"error":"требуется PIN для пейринга","ok":false})",
         CoreError{"", "требуется PIN для пейринга"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(errorOf(object(c.answer)), c.error);
    }
}

TEST(CoreErrorTest, ThePersonReadsTheCodesTextThenTheDetail) {
    const struct {
        CoreError error;
        const char* shown;
    } cases[] = {
        {{"pin_wrong", "пейринг не прошёл (PIN/MITM)"},
         "неверный PIN — пейринг не прошёл (PIN/MITM)"},
        {{"timeout", "handshake timed out"}, "компьютер не ответил вовремя — handshake timed out"},
        {{"bind", ""}, "порт уже занят другой программой"},
        {{"unavailable", "libvelto_core.so: cannot open shared object file"},
         "библиотека ядра недоступна — libvelto_core.so: cannot open shared object file"},
        // A code this build does not know yet, or none: the core's text as it is.
        {{"some_future_code", "something new"}, "something new"},
        {{"", "bad response"}, "bad response"},
        {{"", ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.code.toStdString());
        EXPECT_EQ(describe(c.error).toStdString(), c.shown);
    }
}

// The codes as the core's header lists them in its table, so that a code added there without
// a text here is caught.
QStringList codesOfTheCore() {
    QFile header(qEnvironmentVariable("VELTO_SOURCE_DIR") + "/core/cabi/velto_core.h");
    EXPECT_TRUE(header.open(QIODevice::ReadOnly)) << header.fileName().toStdString();
    const QString text = QString::fromUtf8(header.readAll());
    const qsizetype start = text.indexOf("Error codes:");
    const qsizetype end = text.indexOf("Codes are only ever added");
    QStringList codes;
    const QRegularExpression row(QStringLiteral("^ \\*   ([a-z_]+)  "),
                                 QRegularExpression::MultilineOption);
    for (const auto& match : row.globalMatch(text.mid(start, end - start))) {
        if (match.captured(1) != "code") {
            codes << match.captured(1);
        }
    }
    return codes;
}

TEST(CoreErrorTest, EveryCodeOfTheCoreHasAText) {
    const QStringList codes = codesOfTheCore();
    EXPECT_GE(codes.size(), 14) << codes.join(' ').toStdString();
    for (const QString& code : codes + QStringList{"unavailable", "bad_response"}) {
        EXPECT_FALSE(errorText(code).isEmpty()) << code.toStdString();
    }
}

} // namespace
} // namespace velto::app
