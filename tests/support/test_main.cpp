// Test main: a Qt application object exists for the whole run, so Qt objects
// (timers, sockets, queued signals) work in every test. GUI tests render
// offscreen.
#include <gtest/gtest.h>

#include <QtGlobal>
#ifdef ZANTOR_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    TestApplication::setOrganizationName("Kelvarin");
    TestApplication::setApplicationName("zantor");
    return RUN_ALL_TESTS();
}
