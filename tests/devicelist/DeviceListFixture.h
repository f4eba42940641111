/*
 * Test fixture that runs the service as a separate process and talks to it over RMX. SetUp starts
 * the process and fails the test with the process output if that does not work. Every helper sends
 * its request through call() to the process's port. restart() closes the application and starts it
 * again on the same directory, so tests can check what was kept on disk.
 */
#pragma once

#include "devicelist/DeviceCommands.h"
#include "devicelist/GroupCommands.h"
#include "messaging/Commands/ManagementMessages.h"
#include "support/QtPrinters.h"
#include "support/RmxCall.h"
#include "support/ScoutSvcProcess.h"

#include <gtest/gtest.h>

// The real program with its device list, spoken to over RMX.
class DeviceListFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(svc.start()) << svc.output().toStdString(); }

    template <typename Resp> std::unique_ptr<Resp> call(TAVO::RequestPacket& request) {
        return testing_support::call<Resp>(svc.port(), request);
    }

    int add(const QString& ip, const QString& name, const QString& extra = {}) {
        CmdAddLocalPrinterRequest request;
        request.fromXml(QStringLiteral("<RMXRequest command=\"LPAddLocalPrinter\"><Device>"
                                       "<IP>%1</IP><Name>%2</Name><HostName>PC-%1</HostName>"
                                       "<WindowsName>Generic</WindowsName>%3</Device></RMXRequest>")
                            .arg(ip.toHtmlEscaped(), name.toHtmlEscaped(), extra)
                            .toUtf8());
        const auto response = call<CmdAddLocalPrinterResponse>(request);
        // A failed add is recorded as a non-fatal failure with the service's details, and the test
        // continues with the returned LDID.
        EXPECT_EQ(response->result(), 0) << response->details().toStdString();
        return response->LDID;
    }

    QList<CLocalDeviceInfo> list(const QByteArray& body = {}) {
        CmdGetLocalPrinterListRequest request;
        // body goes into the request unchanged, so callers pass Filter elements as raw XML; an
        // empty body lists every device.
        request.fromXml("<RMXRequest command=\"LPGetLocalPrintersList\">" + body + "</RMXRequest>");
        const auto response = call<CmdGetLocalPrinterListResponse>(request);
        EXPECT_EQ(response->result(), 0) << response->details().toStdString();
        return response->devices;
    }

    // Keeps the LDIDs in the order the service returned them, so comparisons check order as well
    // as membership.
    static QList<quint32> ids(const QList<CLocalDeviceInfo>& devices) {
        QList<quint32> result;
        for (const auto& d : devices)
            result << d.LDID;
        return result;
    }

    // Stops the program in order and starts it again on the same directory.
    void restart() {
        TAVO::MGMTCloseApplicationRequest close;
        call<TAVO::MGMTCloseApplicationResponse>(close);
        // A failed ASSERT here returns only from restart(), not from the calling test, which then
        // carries on.
        ASSERT_EQ(svc.waitForExit(), 0) << svc.output().toStdString();
        ASSERT_TRUE(svc.start()) << svc.output().toStdString();
    }

    testing_support::ScoutSvcProcess svc;
};
