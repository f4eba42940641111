/*
 * Starts the service host under the name TAVO_Srv_LDD with ScoutPlugin.cfg, registers factories
 * for the LDD device-list service and the LDScheduler service, then runs the application.
 */
#include "devicelist/LocalDeviceList.h"
#include "framework/Application.h"
#include "scheduler/TAVOScheduler.h"

int main(int argc, char** argv) {
    TAVO::Application application(argc, argv, QStringLiteral("TAVO_Srv_LDD"),
                                  QStringLiteral("ScoutPlugin.cfg"));
    application.registerServiceFactory(QStringLiteral("LDD"),
                                       new TAVO::ServiceFactory<CLocalDeviceList>());
    application.registerServiceFactory(QStringLiteral("LDScheduler"),
                                       new TAVO::ServiceFactory<TAVOScheduler>());
    // The value exec returns becomes the process exit code.
    return application.exec();
}
