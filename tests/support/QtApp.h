#pragma once

#include <QCoreApplication>

namespace testing_support {

// The process-wide application object that posted events and sockets need.
inline QCoreApplication* qtApp() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return app;
}

} // namespace testing_support
