#include "framework/Application.h"

int main(int argc, char** argv) {
    TAVO::Application application(argc, argv, QStringLiteral("TAVO_Srv_LDD"),
                                  QStringLiteral("ScoutPlugin.cfg"));
    return application.exec();
}
