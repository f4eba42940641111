/*
 * Tests the device manager directly on its database in a temporary working directory, without a
 * service process. The fixture points the RMX client at a test naming service, which routes
 * provider install and uninstall commands to a recording peer, and then opens a fresh database and
 * manager. Calling open() again reloads the manager from what was stored. Helpers count table rows
 * while holding the database mutex and collect the HostName values from the recorded provider
 * requests.
 */
#include "devicelist/LocalDeviceDatabase.h"
#include "devicelist/LocalDeviceManager.h"
#include "messaging/Commands/NamingMessages.h"
#include "messaging/RMXServiceClient.h"
#include "messaging/Xml.h"
#include "support/QtApp.h"
#include "support/QtPrinters.h"
#include "support/TempCwd.h"
#include "support/TestPeer.h"

#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QVariant>
#include <chrono>
#include <thread>

using namespace testing_support;

namespace {

// Builds an idle device with fixed port and driver; the tests below vary only its IP, name and
// host.
std::shared_ptr<CLocalDevice> device(const QString& ip, const QString& name,
                                     const QString& host = QStringLiteral("PC1")) {
    auto d = std::make_shared<CLocalDevice>();
    d->IP = ip;
    d->Name = name;
    d->HostName = host;
    d->Port = QStringLiteral("USB001");
    d->WindowsName = QStringLiteral("Generic Laser");
    d->status = DeviceStatus::Idle;
    return d;
}

void addProperty(CLocalDevice& d, int id, const QString& name,
                 std::map<QString, QString> attributes) {
    auto p = std::make_shared<CTablePropertyInfo>();
    p->id = id;
    p->name = name;
    p->family = QStringLiteral("Consumable");
    p->attributes = std::move(attributes);
    // Replaces any earlier property that has the same id.
    d.properties[id] = p;
}

class DeviceManagerTest : public ::testing::Test {
protected:
    DeviceManagerTest() {
        qtApp();
        TAVO::xml::initialize();
        // Provider install and removal requests go to a recording peer.
        naming.add(QStringLiteral("LPStartInstallWMIProvider"), provider.url());
        naming.add(QStringLiteral("LPStartUninstallWMIProvider"), provider.url());
        TAVO::RMXServiceClient::instance().setNamingServiceUrl(naming.url());
        open();
    }
    void open() {
        // Releasing the manager first drops its share of the database, so the old database object
        // is destroyed before a new one opens the file.
        manager.reset();
        database.reset();
        database = std::make_shared<LocalDeviceDatabase>();
        manager = std::make_shared<CLocalDeviceManager>(database);
        // The new manager holds only what it read back from the database.
        manager->loadFromDatabase();
    }
    int count(const QString& sql) {
        std::lock_guard lock(LocalDeviceDatabase::mutex());
        QSqlQuery q(database->connection());
        q.exec(sql);
        // -1 is returned when the query yields no row, for example when the table is missing.
        return q.next() ? q.value(0).toInt() : -1;
    }
    void exec(const QString& sql) {
        std::lock_guard lock(LocalDeviceDatabase::mutex());
        QSqlQuery q(database->connection());
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
    }
    // Host names of the provider requests for a command, once `expected` of them arrived
    // (asynchronous senders may retry a stale address first) or after a while.
    QStringList requests(const QString& command, qsizetype expected) {
        QStringList hosts;
        // Polls every 100 ms for at most 150 rounds, about 15 s, until enough requests have
        // arrived; with expected 0 the loop stops at once.
        for (int i = 0; i < 150 && (hosts = hostsOf(command)).size() < expected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The extra 200 ms lets any surplus requests arrive, so a test also sees if more than
        // expected came.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return hostsOf(command);
    }
    QStringList hostsOf(const QString& command) {
        QStringList hosts;
        for (const auto& r : provider.received()) {
            if (r.path != command)
                continue;
            TAVO::RequestPacket request(command);
            request.fromXml(r.body);
            // Each recorded body is parsed again as a request to read its HostName element.
            hosts << request.elementText(QStringLiteral("HostName"));
        }
        return hosts;
    }

    TempCwd cwd;
    TestPeer provider{[](const ReceivedRequest&) { return QByteArray(); }};
    TestNamingService naming;
    std::shared_ptr<LocalDeviceDatabase> database;
    std::shared_ptr<CLocalDeviceManager> manager;
};

} // namespace

TEST_F(DeviceManagerTest, SameAddressAndNameIsTheSameDevice) {
    bool isNew = false;
    // isNew reports whether the key was new.
    const int first = manager->addOrUpdate(device("10.0.0.5", "Front"), &isNew);
    EXPECT_TRUE(isNew);
    EXPECT_GE(first, 1);
    // Surrounding spaces and a change of case map to the same device. The update takes the new
    // Port both in memory and in the database row.
    auto again = device(" 10.0.0.5 ", "FRONT");
    again->Port = QStringLiteral("USB002");
    EXPECT_EQ(manager->addOrUpdate(again, &isNew), first);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(manager->findById(quint32(first))->Port, "USB002");
    EXPECT_EQ(count("SELECT COUNT(*) FROM LDLocalDevicesCache"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LDLocalDevicesCache WHERE DevicePort = 'USB002'"), 1);

    // The same name at another address is a separate device.
    const int moved = manager->addOrUpdate(device("10.0.0.6", "Front"), &isNew);
    EXPECT_TRUE(isNew);
    EXPECT_NE(moved, first);
    EXPECT_EQ(manager->ids(), (QList<quint32>{quint32(first), quint32(moved)}));
}

TEST_F(DeviceManagerTest, DevicesAndPropertiesSurviveAReload) {
    // The name mixes quotes, a percent sign, SQL-like text and non-ASCII letters, all of which
    // must be stored as plain text.
    auto d = device("10.0.0.5", "Quote's \"100%\" DROP TABLE x; Grüße");
    addProperty(*d, 3, "Toner", {{"Level", "40"}, {"Color", "Black"}});
    // A property with an empty attribute map must still be kept.
    addProperty(*d, 1, "Drum", {});
    const int ldid = manager->addOrUpdate(d);
    manager->addOrUpdate(device("10.0.0.7", "Back"));
    open();
    EXPECT_EQ(manager->ids().size(), 2);
    const auto loaded = manager->findById(quint32(ldid));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Name, d->Name);
    EXPECT_EQ(loaded->status, DeviceStatus::Idle);
    ASSERT_EQ(loaded->properties.size(), 2u);
    EXPECT_EQ(loaded->properties.at(3)->attributes,
              (std::map<QString, QString>{{"Color", "Black"}, {"Level", "40"}}));
    EXPECT_EQ(loaded->properties.at(1)->family, "Consumable");
    // Found again by its key after the reload.
    EXPECT_EQ(manager->addOrUpdate(device("10.0.0.5", d->Name)), ldid);
}

TEST_F(DeviceManagerTest, InvalidRowsAreIgnoredAndNewDevicesGoBesideThem) {
    // A row marked IsValid 0 is skipped on load but keeps its row ID. Adding the same device again
    // therefore gets an LDID above 1 and creates a second row.
    exec("INSERT INTO LDLocalDevicesCache(DeviceName, IP, IsValid) VALUES('Old', '10.0.0.9', 0)");
    open();
    EXPECT_TRUE(manager->ids().isEmpty());
    const int ldid = manager->addOrUpdate(device("10.0.0.9", "Old"));
    EXPECT_GT(ldid, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LDLocalDevicesCache"), 2);
}

TEST_F(DeviceManagerTest, FailedExtraInfoRollsTheInsertBack) {
    // Without the attributes table, storing the property fails partway through the add.
    exec("DROP TABLE LDExtraInfoAttribs");
    auto d = device("10.0.0.5", "Front");
    addProperty(*d, 1, "Toner", {{"Level", "10"}});
    // The add reports -1, leaves the device's LDID at 0, and leaves no row in either table.
    EXPECT_EQ(manager->addOrUpdate(d), -1);
    EXPECT_EQ(d->LDID, 0u);
    EXPECT_TRUE(manager->ids().isEmpty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM LDLocalDevicesCache"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LDLocalDeviceExtraInfo"), 0);
    // Once the table is back the next device gets the first identifier: the failed insert gave
    // nothing away.
    exec("CREATE TABLE LDExtraInfoAttribs (R_LDID INTEGER, R_LDPropID INTEGER, "
         "LDPropAttribName TEXT, LDPropAttribValue TEXT)");
    EXPECT_EQ(manager->addOrUpdate(d), 1);
}

TEST_F(DeviceManagerTest, DeleteKeepsCredentialsAndGroupsAndAsksForRemovalOncePerHost) {
    const int a = manager->addOrUpdate(device("10.0.0.5", "A", "pc1"));
    const int b = manager->addOrUpdate(device("10.0.0.6", "B", "PC1"));
    const int c = manager->addOrUpdate(device("10.0.0.7", "C", "PC2"));
    // Before any deletion, a has credentials, and both a and c are members of the group.
    exec(QStringLiteral("INSERT INTO LDUsers(R_LDID, UserName) VALUES(%1, 'u')").arg(a));
    exec("INSERT INTO LDGroups(GroupName) VALUES('g')");
    exec(QStringLiteral("INSERT INTO LDDeviceInGroup(R_GRPID, R_LDID) VALUES(1, %1), (1, %2)")
             .arg(a)
             .arg(c));

    EXPECT_TRUE(manager->deleteDevice(quint32(a)));
    EXPECT_FALSE(manager->deleteDevice(quint32(a)));
    // pc1 and PC1 count as the same host, so deleting a alone sends no removal request.
    EXPECT_TRUE(requests("LPStartUninstallWMIProvider", 0).isEmpty()) << "pc1 still has B";
    EXPECT_EQ(count("SELECT COUNT(*) FROM LDUsers"), 1);
    // Deleting a keeps its credential row but removes its group membership, leaving only c's.
    EXPECT_EQ(count("SELECT COUNT(*) FROM LDDeviceInGroup"), 1);
    EXPECT_TRUE(manager->deleteDevice(quint32(b)));
    // Deleting B removes the last device on that host, so one removal request is sent, carrying
    // B's address.
    EXPECT_EQ(requests("LPStartUninstallWMIProvider", 1), QStringList{"10.0.0.6"});

    manager->deleteAll();
    EXPECT_TRUE(manager->ids().isEmpty());
    // deleteAll sends one more request, for C's host, so the list holds both requests in order.
    EXPECT_EQ(requests("LPStartUninstallWMIProvider", 2), (QStringList{"10.0.0.6", "10.0.0.7"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM LDLocalDevicesCache"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LDDeviceInGroup"), 0);
    // Groups and credentials remain; only devices and memberships are removed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM LDGroups"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM LDUsers"), 1);
    // Identifiers are never given out twice.
    EXPECT_GT(manager->addOrUpdate(device("10.0.0.5", "A")), c);
}

TEST_F(DeviceManagerTest, VendorPrintersAskForTheProviderOnEveryAdd) {
    auto vendor = device("10.0.0.5", "A");
    // This Windows driver name marks the device as a vendor device.
    vendor->WindowsName = QStringLiteral("vantrex LP-200 PCL");
    manager->addOrUpdate(vendor);
    auto again = device("10.0.0.5", "A");
    again->WindowsName = vendor->WindowsName;
    manager->addOrUpdate(again);
    manager->addOrUpdate(device("10.0.0.6", "B"));
    // Both adds of the vendor device, including the update, ask for installation; the plain device
    // B does not.
    EXPECT_EQ(requests("LPStartInstallWMIProvider", 2), (QStringList{"10.0.0.5", "10.0.0.5"}));
    // The vendor word is found anywhere in the name regardless of case; a model name alone does
    // not count.
    EXPECT_TRUE(manager->isVendorDevice(QStringLiteral("xVaNtReXx")));
    EXPECT_FALSE(manager->isVendorDevice(QStringLiteral("LP-200")));
}
