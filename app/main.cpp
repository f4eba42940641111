#include "devicelist/LocalDeviceList.h"
#include "framework/Application.h"

int main(int argc, char** argv) {
    TAVO::Application application(argc, argv, QStringLiteral("TAVO_Srv_LDD"),
                                  QStringLiteral("ScoutPlugin.cfg"));
    application.registerServiceFactory(QStringLiteral("LDD"),
                                       new TAVO::ServiceFactory<CLocalDeviceList>());
    return application.exec();
}
