/*
 * Chooses between Russian and English from the locale and installs the matching Qt translator,
 * whose lifetime the caller then controls.
 */
#include "shell/ui_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace velto::app {

UiLanguage uiLanguageFor(const QLocale& locale) {
    return locale.language() == QLocale::Russian ? UiLanguage::Russian : UiLanguage::English;
}

std::unique_ptr<QTranslator> installTranslation(const QLocale& locale) {
    auto translator = std::make_unique<QTranslator>();
    const bool loaded = uiLanguageFor(locale) == UiLanguage::English
                            ? translator->load(QStringLiteral(":/i18n/velto_en.qm"))
                            // Qt writes its own texts in English: Russian needs Qt's translation.
                            : translator->load(QStringLiteral("qtbase_ru"),
                                               QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // The application keeps only a plain pointer, so the caller must hold the returned object.
    // When loading or installing fails, the translator is freed here and null is returned.
    if (!loaded || !QCoreApplication::installTranslator(translator.get())) {
        return nullptr;
    }
    return translator;
}

} // namespace velto::app
