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

int main(int argc, char** argv)
{
#ifdef CARVOMEL_GUI_TESTS
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
