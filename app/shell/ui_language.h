#pragma once

#include <QLocale>
#include <QTranslator>

#include <memory>

namespace velto::app {

// The language the program's texts are shown in. They are written in Russian; every other
// language reads the English translation.
enum class UiLanguage { Russian, English };

// Russian for a Russian locale; English for any other, "C" and "POSIX" included.
UiLanguage uiLanguageFor(const QLocale& locale);

// Installs the translation `locale` asks for into the application and returns it (it must live
// as long as texts are read; install it before any widget is built). For English, the
// program's translation built into the library: a text it lacks stays Russian. For Russian,
// none of the program's own, only Qt's own texts (a field's context menu) in Russian when
// Debian's Qt translations are installed. Nothing when there was nothing to install.
std::unique_ptr<QTranslator> installTranslation(const QLocale& locale);

} // namespace velto::app
