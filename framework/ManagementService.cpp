#include "framework/ManagementService.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace TAVO {

ManagementService::ManagementService() {
    registerHandler(QStringLiteral("MGMTCloseApplication"), &ManagementService::closeApplication);
}

MGMTCloseApplicationResponse* ManagementService::closeApplication(MGMTCloseApplicationRequest&) {
    info() << "MGMTCloseApplication_Request";
    // Queued, so the answer still goes out while the event loop winds down.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
    return new MGMTCloseApplicationResponse(0);
}

} // namespace TAVO
