// GoogleTest main for tests that need a Qt application object. Built twice: with
// CARVOMEL_GUI_TESTS a QApplication (offscreen unless a platform is chosen), else a
// QCoreApplication.
#include <gtest/gtest.h>

#ifdef CARVOMEL_GUI_TESTS
#include <QApplication>
using Application = QApplication;
#else
#include <QCoreApplication>
using Application = QCoreApplication;
#endif

#include <cstdlib>

// Sanitizer builds only (the runtime asks for it): the Firebird client library, which
// the QIBASE driver loads, leaves a dynamic-TLS entry behind that crashes LeakSanitizer's
// scan at exit. Not tracking __tls_get_addr avoids that; leaks are still reported.
extern "C" __attribute__((used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

int main(int argc, char** argv)
{
#ifdef CARVOMEL_GUI_TESTS
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
