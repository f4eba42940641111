/*
 * End-to-end tests of the device-list commands against the running service. They cover adding,
 * listing, fetching and deleting printers, list filters, persistence across restarts, stored
 * credentials and concurrent clients. Each test gets a fresh process from DeviceListFixture. Some
 * tests stop the process, open its LocalDevices.db through a named QSqlDatabase connection to
 * insert or check rows, and then start it again. Device lists are compared as LDID lists in the
 * order the service returns them.
 */
#include "DeviceListFixture.h"

#include "devicelist/UserCredentials.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <future>

using DeviceCommands = DeviceListFixture;

TEST_F(DeviceCommands, AddListGetAndDeleteOverRmx) {
    // The name and extra elements carry quotes, a percent sign, markup and a lower-case state
    // word, to exercise escaping and case handling.
    const int a =
        add("10.0.0.5", "Front, \"desk\" 100% <b>",
            "<State>prtstatusidle</State><Tooltip>tip</Tooltip><Consumables><Toner ID=\"2\">"
            "<SubItems><Level>40</Level></SubItems></Toner></Consumables>");
    const int b = add("10.0.0.6", "Back");
    // The leading space in the IP and the changed case of the name still resolve to a. The stored
    // name becomes the newer upper-case form, as checked below.
    EXPECT_EQ(add(" 10.0.0.5", "FRONT, \"DESK\" 100% <B>"), a);

    const auto all = list();
    ASSERT_EQ(ids(all), (QList<quint32>{quint32(a), quint32(b)}));
    EXPECT_EQ(all[0].Name, "FRONT, \"DESK\" 100% <B>");
    EXPECT_EQ(all[0].Tooltip, "") << "tooltips are not kept";

    CmdGetLocalPrinterRequest get;
    // The empty Name and Port children select which fields the reply carries.
    get.fromXml(QStringLiteral("<RMXRequest command=\"LPGetLocalPrinter\"><Device ID=\"%1\">"
                               "<Name/><Port/></Device></RMXRequest>")
                    .arg(b)
                    .toUtf8());
    auto one = call<CmdGetLocalPrinterResponse>(get);
    ASSERT_TRUE(one->read.has_value());
    EXPECT_EQ(one->read->Name, "Back");
    EXPECT_EQ(one->read->HostName, "") << "only the selected fields";

    // Each malformed get yields result 3 with the same details. The cases are: no ID; an unknown
    // ID; an ID beyond 32 bits (4294967297 would be 1 if truncated, and device 1 exists); a
    // non-number; and two Device elements.
    const std::pair<QByteArray, int> gets[] = {{"<Device/>", 3},
                                               {"<Device ID=\"99\"/>", 3},
                                               {"<Device ID=\"4294967297\"/>", 3},
                                               {"<Device ID=\"x\"/>", 3},
                                               {"<Device ID=\"1\"/><Device ID=\"1\"/>", 3}};
    for (const auto& [body, result] : gets) {
        CmdGetLocalPrinterRequest bad;
        bad.fromXml("<RMXRequest command=\"LPGetLocalPrinter\">" + body + "</RMXRequest>");
        const auto response = call<CmdGetLocalPrinterResponse>(bad);
        EXPECT_EQ(response->result(), result) << body.toStdString();
        EXPECT_EQ(response->details(), "Invalid device ID");
    }

    // Deleting a succeeds once and then reports 3; -1 and 0 report 3 as well.
    const std::pair<int, int> deletes[] = {{a, 0}, {a, 3}, {-1, 3}, {0, 3}};
    for (const auto& [ldid, result] : deletes) {
        CDeleteLocalPrinterRequest del;
        del.LDID = ldid;
        EXPECT_EQ(call<TAVO::ResponsePacket>(del)->result(), result) << ldid;
    }
    EXPECT_EQ(ids(list()), QList<quint32>{quint32(b)});

    CmdClearLocalPrintersListRequest clear;
    EXPECT_EQ(call<TAVO::ResponsePacket>(clear)->result(), 0);
    EXPECT_TRUE(list().isEmpty());
}

TEST_F(DeviceCommands, FilterCombinations) {
    // State words are in upper case here, while the first test used lower case.
    const int a = add("10.0.0.1", "A", "<State>PRTSTATUSIDLE</State>");
    const int b = add("10.0.0.2", "B", "<State>PRTSTATUSERROR</State>");
    const int c = add("10.0.0.3", "C", "<State>PRTSTATUSIDLE</State>");
    const auto id = [](int ldid) { return QByteArray::number(ldid); };
    struct Case {
        QByteArray filter;
        QList<int> expected;
    };
    // Several Device entries in one Filter act as alternatives, and all conditions of one entry
    // must hold: c matches its name but a does not. An ID entry plus a condition-only entry gives
    // b plus a and c. Adding an empty second Filter gives all three. An unknown ID gives none, and
    // a SQL-like name is compared as plain text and matches nothing.
    const Case cases[] = {
        {"", {a, b, c}},
        {"<Filter><Device><State>PRTSTATUSIDLE</State></Device></Filter>", {a, c}},
        {"<Filter><Device ID=\"" + id(b) + "\"/></Filter>", {b}},
        {"<Filter><Device ID=\"" + id(c) + "\"><Name>C</Name></Device><Device ID=\"" + id(a) +
             "\"><Name>x</Name></Device></Filter>",
         {c}},
        {"<Filter><Device ID=\"" + id(b) +
             "\"/><Device><State>PRTSTATUSIDLE</State></Device>"
             "</Filter>",
         {a, b, c}},
        {"<Filter><Device><State>PRTSTATUSIDLE</State></Device></Filter><Filter/>", {a, b, c}},
        {"<Filter><Device ID=\"999\"/></Filter><ForceUpToDate>false</ForceUpToDate>", {}},
        {"<Filter><Device><Name>' OR 1=1 --</Name></Device></Filter>", {}},
    };
    for (const Case& c : cases) {
        QList<quint32> expected;
        for (int e : c.expected)
            expected << quint32(e);
        EXPECT_EQ(ids(list(c.filter)), expected) << c.filter.toStdString();
    }
}

TEST_F(DeviceCommands, DevicesPropertiesAndHistorySurviveARestart) {
    const int a = add("10.0.0.5", "Grüße 'quoted'",
                      "<Consumables><Toner ID=\"1\"><SubItems><Level>5</Level></SubItems></Toner>"
                      "</Consumables>");
    const int b = add("10.0.0.6", "Second");
    // The database sits in the process's directory, so the test can edit it while the service is
    // stopped.
    const QString db = svc.directory() + QStringLiteral("/LocalDevices.db");
    {
        TAVO::MGMTCloseApplicationRequest close;
        call<TAVO::MGMTCloseApplicationResponse>(close);
        ASSERT_EQ(svc.waitForExit(), 0);
        // The named connection is closed and removed before the service starts again on the same
        // file.
        auto connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "history");
        connection.setDatabaseName(db);
        ASSERT_TRUE(connection.open());
        QSqlQuery q(connection);
        // The InProgress and Canceling rows stand for discoveries that were still open when the
        // service stopped; only the completed row has an end time.
        ASSERT_TRUE(
            q.exec("INSERT INTO LDDiscoveryHistory(StartTime, EndTime, Status) VALUES "
                   "(100, 0, 'InProgress'), (200, 0, 'Canceling'), (300, 400, 'Completed')"));
        connection.close();
    }
    QSqlDatabase::removeDatabase("history");
    ASSERT_TRUE(svc.start()) << svc.output().toStdString();

    const auto all = list();
    ASSERT_EQ(ids(all), (QList<quint32>{quint32(a), quint32(b)}));
    EXPECT_EQ(all[0].Name, "Grüße 'quoted'");
    ASSERT_EQ(all[0].properties.size(), 1u);
    EXPECT_EQ(all[0].properties.at(1)->attributes.at("Level"), "5");

    auto connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "check");
    connection.setDatabaseName(db);
    ASSERT_TRUE(connection.open());
    QSqlQuery q(connection);
    ASSERT_TRUE(
        q.exec("SELECT StartTime, EndTime, Status FROM LDDiscoveryHistory ORDER BY DiscID"));
    // After the restart, the two open runs read back as Failed with EndTime set to their StartTime
    // (100 to 100, 200 to 200), while the completed row is unchanged.
    const std::tuple<int, int, QString> expected[] = {
        {100, 100, "Failed"}, {200, 200, "Failed"}, {300, 400, "Completed"}};
    for (const auto& [start, end, status] : expected) {
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), start);
        EXPECT_EQ(q.value(1).toInt(), end);
        EXPECT_EQ(q.value(2).toString(), status);
    }
    connection.close();
}

TEST_F(DeviceCommands, CredentialsOfANewDeviceAreStoredUnderItsLdid) {
    const int a =
        add("10.0.0.5", "A", "<UserID>alice</UserID><Password>pw</Password><Domain>CORP</Domain>");
    // Removing the name first keeps addDatabase from replacing a connection of the same name left
    // over from an earlier run.
    QSqlDatabase::removeDatabase("creds");
    auto connection = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "creds");
    connection.setDatabaseName(svc.directory() + QStringLiteral("/LocalDevices.db"));
    ASSERT_TRUE(connection.open());
    QSqlQuery q(connection);
    ASSERT_TRUE(q.exec("SELECT R_LDID, UserName, Password, Domain FROM LDUsers"));
    ASSERT_TRUE(q.next());
    // Credentials sent with a new device are stored under the LDID the add returned, and the
    // password is not stored in its plain form.
    EXPECT_EQ(q.value(0).toInt(), a);
    EXPECT_EQ(q.value(1).toString(), "alice");
    EXPECT_NE(q.value(2).toString(), "pw");
    EXPECT_EQ(q.value(3).toString(), "CORP");
    // Exactly one row exists: the add created no other credential entries.
    EXPECT_FALSE(q.next());
    connection.close();
}

TEST_F(DeviceCommands, SetAndGetCredentials) {
    struct Step {
        QByteArray body;
        int result;
        QString details;
    };
    // The first step sets the default credentials and the second sets those of DeviceID 4, both
    // with the account check off.
    const Step steps[] = {
        {"<UserID>admin</UserID><Password>x</Password><Domain>CORP</Domain>"
         "<CheckWithDomain>false</CheckWithDomain>",
         0, "OK"},
        {"<UserID>dev</UserID><Password>y</Password><CheckWithDomain>false</CheckWithDomain>"
         "<DeviceID>4</DeviceID>",
         0, "OK"},
        // The account check runs unless switched off; no PAM service "scoutsvc" is set up here.
        {"<UserID>admin2</UserID><Password>x</Password>", 3, "Invalid user name or password."},
    };
    for (const Step& s : steps) {
        CmdSetUserCredentialsRequest set;
        set.fromXml("<RMXRequest command=\"LPSetUserCredentials\">" + s.body + "</RMXRequest>");
        const auto response = call<TAVO::ResponsePacket>(set);
        EXPECT_EQ(response->result(), s.result) << s.body.toStdString();
        EXPECT_EQ(response->details(), s.details);
    }
    CmdGetUserCredentialsRequest get;
    // With no DeviceID the get returns the default entry: admin from the first step, not dev.
    auto got = call<CmdGetUserCredentialsResponse>(get);
    EXPECT_EQ(got->UserName, "admin");
    EXPECT_EQ(got->Domain, "CORP");
    restart();
    got = call<CmdGetUserCredentialsResponse>(get);
    EXPECT_EQ(got->UserName, "admin") << "credentials survive a restart";

    CmdSetUserCredentialsRequest remove;
    // An empty UserID removes the default credentials, as the following get shows.
    remove.fromXml("<RMXRequest command=\"LPSetUserCredentials\"><UserID/>"
                   "<CheckWithDomain>false</CheckWithDomain></RMXRequest>");
    EXPECT_EQ(call<TAVO::ResponsePacket>(remove)->result(), 0);
    got = call<CmdGetUserCredentialsResponse>(get);
    EXPECT_EQ(got->UserName, "");
}

TEST_F(DeviceCommands, ConcurrentClientsLeaveCacheAndDatabaseConsistent) {
    // Eight clients each add 15 devices and delete those with i equal to 0, 3, 6, 9 and 12,
    // leaving 10 each.
    constexpr int Clients = 8;
    constexpr int PerClient = 15;
    std::vector<std::future<void>> clients;
    for (int c = 0; c < Clients; ++c) {
        // Each client uses addresses 10.c.0.i, so no two adds share a key and every add creates a
        // new device.
        clients.push_back(std::async(std::launch::async, [this, c] {
            for (int i = 0; i < PerClient; ++i) {
                const int ldid =
                    add(QStringLiteral("10.%1.0.%2").arg(c).arg(i), QStringLiteral("P%1").arg(i));
                list();
                if (i % 3 == 0) {
                    CDeleteLocalPrinterRequest del;
                    del.LDID = ldid;
                    EXPECT_EQ(call<TAVO::ResponsePacket>(del)->result(), 0);
                }
            }
        }));
    }
    for (auto& client : clients)
        client.get();
    const QList<quint32> cached = ids(list());
    // (PerClient + 2) / 3 counts the deletions by rounding up: (15 + 2) / 3 = 5, so 8 × (15 − 5) =
    // 80 devices remain.
    EXPECT_EQ(cached.size(), Clients * (PerClient - (PerClient + 2) / 3));
    restart();
    EXPECT_EQ(ids(list()), cached) << "the database holds exactly the cached devices";
}
