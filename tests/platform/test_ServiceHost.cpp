/*
 * Runs the service host program as a child process through ScoutSvcProcess and checks its
 * command-line behaviour by exit code and exact output. The tests cover the help text, installing
 * and uninstalling the unit file, version reports, and start and stop attempts when no service is
 * running. Each test that touches installation sets SCOUTSVC_UNIT_DIR to a fresh temporary
 * directory, so the unit file is created and looked up there and each such test starts
 * uninstalled.
 */
#include "support/QtPrinters.h"
#include "support/ScoutSvcProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace testing_support;

TEST(ServiceHost, HelpPrintsTheUsageText) {
    ScoutSvcProcess svc;
    // The short and long spellings must print the same text and exit with 0.
    for (const char* argument : {"-h", "-help"}) {
        const auto result = svc.runToEnd({QString::fromLatin1(argument)});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out,
                  "<service> -[i|u|e|s|v|h]\n\n"
                  "\t-i(nstall)\t: Install the service\n"
                  "\t-u(ninstall)\t: Uninstall the service\n"
                  "\t-e(xec)\t\t: Execute the service\n"
                  "\t\t\t  If the service is not installed, run it as a regular program\n"
                  "\t-t(erminate)\t: Stop the service\n"
                  "\t-v(ersion)\t: Print version and status information\n"
                  "\t-h(elp)\t: Show this help\n");
    }
}

TEST(ServiceHost, InstallAndUninstallManageTheUnitFile) {
    ScoutSvcProcess svc;
    QTemporaryDir units;
    const QStringList env = {QStringLiteral("SCOUTSVC_UNIT_DIR=") + units.path()};
    const QString unit = units.filePath(QStringLiteral("TAVO_Srv_LDD.service"));

    // The unit file is named after the service, and it must start the tested program by its quoted
    // path.
    auto result = svc.runToEnd({"-i"}, env);
    EXPECT_EQ(result.exitCode, 0);
    QFile file(unit);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("ExecStart=\"" + svc.program().toUtf8() + "\""))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Environment=TAVO_SERVICE_MODE=1"));

    // A second install, here by its long option, is refused while the unit file exists.
    result = svc.runToEnd({"-install"}, env);
    EXPECT_EQ(result.err, "The service TAVO_Srv_LDD is already installed\n");

    result = svc.runToEnd({"-v"}, env);
    EXPECT_TRUE(result.out.startsWith("The service\n\tTAVO_Srv_LDD\n\t" + svc.program().toUtf8() +
                                      "\n\nis installed and "))
        << result.out.toStdString();

    // After -u the file must be gone, so a second uninstall reports that nothing is installed.
    result = svc.runToEnd({"-u"}, env);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(QFile::exists(unit));
    result = svc.runToEnd({"-uninstall"}, env);
    EXPECT_EQ(result.err, "The service TAVO_Srv_LDD is not installed\n");
}

TEST(ServiceHost, ControlWithoutARunningServiceFails) {
    ScoutSvcProcess svc;
    QTemporaryDir units;
    const QStringList env = {QStringLiteral("SCOUTSVC_UNIT_DIR=") + units.path()};
    struct Case {
        QStringList arguments;
        int exitCode;
        QByteArray err;
    };
    // Running with no arguments attempts to start the service and fails with 252; both spellings
    // of stop fail with 255. The codes and messages are compared exactly.
    const Case cases[] = {
        {{}, 252, "The service TAVO_Srv_LDD could not start\n"},
        {{"-t"}, 255, "The service could not be stopped.\n"},
        {{"-terminate"}, 255, "The service could not be stopped.\n"},
    };
    for (const Case& c : cases) {
        const auto result = svc.runToEnd(c.arguments, env);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(result.err, c.err);
    }
    // With an empty unit directory, the version report must end by saying the service is neither
    // installed nor running.
    const auto version = svc.runToEnd({"-version"}, env);
    EXPECT_TRUE(version.out.endsWith("is not installed and not running\n\n"));
}
