#pragma once
// A test's main(): runs the test in a private home so that settings, caches,
// the data folder and XDG entries never touch the user's real ones.
#include <QApplication>
#include <QTest>

namespace lumbra::test {
// Points HOME and the XDG folders at a fresh temporary folder that lives for
// the whole process. Call before the application object exists.
void isolateEnvironment();
// The private home made by isolateEnvironment().
QString testHome();
}

#define LUMBRA_TEST_MAIN(TestObject)                                   \
    int main(int argc, char *argv[])                                   \
    {                                                                  \
        lumbra::test::isolateEnvironment();                            \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);    \
        QApplication app(argc, argv);                                  \
        app.setOrganizationName(QStringLiteral("qmx"));                \
        app.setApplicationName(QStringLiteral("lumbra"));              \
        TestObject tc;                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                     \
        return QTest::qExec(&tc, argc, argv);                          \
    }
