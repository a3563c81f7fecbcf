// main() of the desktop program's test executables: widgets need a QApplication, made once
// before any test runs.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Tests built for the offscreen platform never touch a display; the others use the
    // sandbox's display, and listing them (CTest's discovery) needs none.
#ifdef VELTO_TEST_OFFSCREEN
    const bool offscreen = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
    const bool offscreen =
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#endif
    if (offscreen) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#ifdef VELTO_TEST_LOCALE
    // This locale and nothing overriding it, as a person's session would set it.
    qputenv("LANG", VELTO_TEST_LOCALE);
    for (const char* overriding : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) {
        qunsetenv(overriding);
    }
#endif
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
