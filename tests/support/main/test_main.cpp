// Test programs start here: every test program runs in its own temporary HOME, XDG folders and
// system root, so that no test touches the real machine, and with a Qt application object.
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#ifdef QAVO_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QavoTest::TestEnvironment environment;   // before the application object reads the environment
#ifdef QAVO_TEST_GUI
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
