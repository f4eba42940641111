/*
 * Integration tests for how the service process starts. Without a configuration file it listens on
 * an automatic port and does not register. With a usable configuration it listens on the
 * ServiceURL port and registers its URL and method list with a test naming service. Unusable
 * configurations fall back to an automatic port with an error line. A second process on a busy
 * port exits with code 1. Each test creates its own ScoutSvcProcess, writes a configuration with
 * writeConfig before start when one is needed, then checks port, output and exit code.
 */
#include "messaging/Commands/NamingMessages.h"
#include "support/QtPrinters.h"
#include "support/ScoutSvcProcess.h"
#include "support/TestPeer.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <csignal>

using namespace testing_support;

TEST(Startup, WithoutConfigurationListensOnAnAutomaticPortAndStopsOnSigterm) {
    ScoutSvcProcess svc;
    ASSERT_TRUE(svc.start()) << svc.output().toStdString();
    EXPECT_GT(svc.port(), 0);
    const QString out = QString::fromUtf8(svc.output());
    // The startup line must fill a whole output line, starting with a time as two-digit hours,
    // minutes and seconds. MultilineOption lets ^ and $ match at each line.
    EXPECT_TRUE(out.contains(QRegularExpression(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d \\[info\\] TAVO Application started: TAVO_Srv_LDD$"),
        QRegularExpression::MultilineOption)))
        << out.toStdString();
    EXPECT_FALSE(out.contains("Registration in naming service"));
    // SIGTERM must end the process with exit code 0.
    svc.signal(SIGTERM);
    EXPECT_EQ(svc.waitForExit(), 0);
}

TEST(Startup, RegistersWithTheNamingServiceOnTheConfiguredPort) {
    TestNamingService naming;
    ScoutSvcProcess svc;
    // A port from freePort goes into ServiceURL, so the test can check the process listens on
    // exactly that port.
    const quint16 port = freePort();
    svc.writeConfig(QStringLiteral("<ScoutPlugin><Name>Scout</Name>"
                                   "<DispatcherURL>%1</DispatcherURL>"
                                   "<ServiceURL>http://127.0.0.1:%2/</ServiceURL></ScoutPlugin>")
                        .arg(naming.url())
                        .arg(port)
                        .toUtf8());
    ASSERT_TRUE(svc.start()) << svc.output().toStdString();
    EXPECT_EQ(svc.port(), port);
    // The naming service is read only after the success line has been logged, so the registration
    // request has surely arrived.
    ASSERT_TRUE(svc.waitForOutput("Registration successful")) << svc.output().toStdString();

    const auto received = naming.received();
    // Exactly one request must arrive. Its body is parsed back to compare the advertised URL and
    // to find the close command in the method list.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, "NSRegisterService");
    TAVO::NSRegisterServiceRequest registration;
    registration.fromXml(received[0].body);
    EXPECT_EQ(registration.data.URL, QStringLiteral("http://127.0.0.1:%1/").arg(port));
    QStringList methods;
    for (const auto& m : registration.data.method)
        methods << m.value;
    EXPECT_TRUE(methods.contains("MGMTCloseApplication"));
}

TEST(Startup, UnusableConfigurationsFallBackToAnAutomaticPortWithoutRegistration) {
    TestNamingService naming;
    const quint16 port = freePort();
    const QString dispatcher =
        QStringLiteral("<DispatcherURL>%1</DispatcherURL>").arg(naming.url());
    const QString service =
        QStringLiteral("<ServiceURL>http://127.0.0.1:%1/</ServiceURL>").arg(port);
    // Three unusable configurations: no Name element, a root element that is never closed, and a
    // ServiceURL without a port.
    const QString cases[] = {
        QStringLiteral("<C>%1%2</C>").arg(dispatcher, service),           // no Name
        QStringLiteral("<C><Name>x</Name>%1%2").arg(dispatcher, service), // malformed
        QStringLiteral("<C><Name>x</Name>%1<ServiceURL>http://h/</ServiceURL></C>").arg(dispatcher),
    };
    for (const QString& config : cases) {
        SCOPED_TRACE(config.toStdString());
        ScoutSvcProcess svc;
        svc.writeConfig(config.toUtf8());
        ASSERT_TRUE(svc.start()) << svc.output().toStdString();
        // An automatic port is whatever the process picks, so the only check is that it is not the
        // configured one.
        EXPECT_NE(svc.port(), port);
        EXPECT_TRUE(svc.output().contains("[err] Configuration not used"));
        EXPECT_FALSE(svc.output().contains("Registration in naming service"));
    }
    // Checked after all three cases: none of the processes contacted the naming service.
    EXPECT_TRUE(naming.received().empty());
}

TEST(Startup, DuplicatedDispatcherCountsAsNone) {
    TestNamingService naming;
    ScoutSvcProcess svc;
    // Two DispatcherURL elements count as no dispatcher. Registration is skipped, but unlike the
    // unusable cases no error line is logged.
    svc.writeConfig(QStringLiteral("<C><Name>x</Name><DispatcherURL>%1</DispatcherURL>"
                                   "<DispatcherURL>%1</DispatcherURL></C>")
                        .arg(naming.url())
                        .toUtf8());
    ASSERT_TRUE(svc.start()) << svc.output().toStdString();
    EXPECT_FALSE(svc.output().contains("Registration in naming service"));
    EXPECT_FALSE(svc.output().contains("[err]"));
}

TEST(Startup, PortInUseEndsTheProcessWithAnError) {
    ScoutSvcProcess first;
    ASSERT_TRUE(first.start());
    ScoutSvcProcess second;
    // The second process is given the first one's port, written as localhost. Its start must fail,
    // it must exit with code 1, and it must log the port it could not listen on.
    second.writeConfig(
        QStringLiteral("<C><Name>x</Name><ServiceURL>http://localhost:%1/</ServiceURL></C>")
            .arg(first.port())
            .toUtf8());
    EXPECT_FALSE(second.start());
    EXPECT_EQ(second.waitForExit(), 1);
    EXPECT_TRUE(second.output().contains(
        QStringLiteral("[err] Error listening port: %1").arg(first.port()).toUtf8()));
}
