/*
 * Opens the single SQLite connection behind the device list, creates its tables and guards the
 * connection with one process-wide mutex. The constructor and destructor take the mutex around
 * opening and closing, and createMissingTables runs inside the constructor's lock.
 * CLocalDeviceList::start calls historyFixUp after the device cache is loaded.
 */
#include "devicelist/LocalDeviceDatabase.h"

#include "framework/Logging.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

// Integer row-id keys with AUTOINCREMENT, so an identifier is never given out twice.
const char* const Schema[] = {
    "CREATE TABLE IF NOT EXISTS LDLocalDevicesCache (LDID INTEGER PRIMARY KEY AUTOINCREMENT, "
    "DeviceName TEXT, DevicePort TEXT, WindowsDevName TEXT, Status TEXT, R_DeviceID INTEGER, "
    "HostName TEXT, IP TEXT, IsValid INTEGER, HasVTX_PrinterInfo INTEGER)",
    "CREATE TABLE IF NOT EXISTS LDLocalDeviceExtraInfo (R_LDID INTEGER, LDPropID INTEGER, "
    "LDPropFamily TEXT, LDPropName TEXT)",
    "CREATE INDEX IF NOT EXISTS LDLocalDeviceExtraInfo_R_LDID ON LDLocalDeviceExtraInfo(R_LDID)",
    "CREATE TABLE IF NOT EXISTS LDExtraInfoAttribs (R_LDID INTEGER, R_LDPropID INTEGER, "
    "LDPropAttribName TEXT, LDPropAttribValue TEXT)",
    "CREATE INDEX IF NOT EXISTS LDExtraInfoAttribs_R_LDID ON LDExtraInfoAttribs(R_LDID, "
    "R_LDPropID)",
    "CREATE TABLE IF NOT EXISTS LDDiscoveryHistory (DiscID INTEGER PRIMARY KEY AUTOINCREMENT, "
    "StartTime INTEGER, EndTime INTEGER, Frequency INTEGER, Period TEXT, Status TEXT, "
    "FoundDevices INTEGER, FoundNewDevices INTEGER, Progress INTEGER)",
    "CREATE TABLE IF NOT EXISTS LDDiscoveryHistoryDevices (DevHistoryID INTEGER PRIMARY KEY "
    "AUTOINCREMENT, R_DiscID INTEGER, DeviceName TEXT, DevicePort TEXT, WindowsDevName TEXT, "
    "Status TEXT, R_DeviceID INTEGER, HostName TEXT, IP TEXT, IsValid INTEGER, IsNew TEXT)",
    "CREATE TABLE IF NOT EXISTS LDGroups (GRPID INTEGER PRIMARY KEY AUTOINCREMENT, GroupName "
    "TEXT, Descr TEXT)",
    "CREATE TABLE IF NOT EXISTS LDDeviceInGroup (R_GRPID INTEGER, R_LDID INTEGER)",
    "CREATE INDEX IF NOT EXISTS LDDeviceInGroup_R_GRPID ON LDDeviceInGroup(R_GRPID)",
    "CREATE INDEX IF NOT EXISTS LDDeviceInGroup_R_LDID ON LDDeviceInGroup(R_LDID)",
    "CREATE TABLE IF NOT EXISTS LDUsers (R_LDID INTEGER, UserName TEXT, Password TEXT, Domain "
    "TEXT)",
};

} // namespace

std::mutex& LocalDeviceDatabase::mutex() {
    // A function-local static, built on the first call and shared by every instance and every
    // caller.
    static std::mutex databaseMutex;
    return databaseMutex;
}

LocalDeviceDatabase::LocalDeviceDatabase() {
    std::lock_guard lock(mutex());
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QLatin1String(ConnectionName));
    db_.setDatabaseName(QLatin1String(FileName));
    // On failure the object still exists with a closed connection. isOpen reports this, and no
    // tables are created.
    if (!db_.open()) {
        TAVO::err() << "Open database failed.";
        return;
    }
    createMissingTables();
}

LocalDeviceDatabase::~LocalDeviceDatabase() {
    {
        // The connection is closed and the member handle released under the mutex before
        // removeDatabase, because Qt's removeDatabase expects no QSqlDatabase to still refer to
        // the connection.
        std::lock_guard lock(mutex());
        db_.close();
        db_ = QSqlDatabase();
    }
    QSqlDatabase::removeDatabase(QLatin1String(ConnectionName));
}

void LocalDeviceDatabase::createMissingTables() {
    QSqlQuery query(db_);
    // Each command commits on its own; the write-ahead log keeps those commits cheap while
    // every answered command still has its rows in the file.
    query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    query.exec(QStringLiteral("PRAGMA busy_timeout=5000"));
    // A failing statement is logged and the rest still run. IF NOT EXISTS makes each statement a
    // no-op on an existing file.
    for (const char* statement : Schema) {
        if (!query.exec(QLatin1String(statement)))
            TAVO::err() << "Cannot create table: " << query.lastError().text();
    }
}

void LocalDeviceDatabase::historyFixUp() {
    std::lock_guard lock(mutex());
    QSqlQuery query(db_);
    // Setting EndTime to StartTime gives such runs a zero duration.
    query.exec(QStringLiteral(
        "UPDATE LDDiscoveryHistory SET EndTime = StartTime, Status=\"Failed\" WHERE Status = "
        "\"InProgress\" or Status = \"Canceling\" ;"));
}
