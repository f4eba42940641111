/*
 * Keeps an in-memory cache of local printers that mirrors the LDLocalDevicesCache table, with each
 * device's properties and attributes in two side tables. Devices are indexed twice, by LDID in
 * byId_ and by MatchKey in byKey_, and cacheLock_ guards both indexes. Each method here that takes
 * both locks takes the cache lock before LocalDeviceDatabase::mutex(), and its writes run through
 * inTransaction. addOrUpdate either inserts a device whose key is new or replaces the cached
 * device that shares its key, and then writes the rows. Deletes remove the cache entry first and
 * the rows after it. Vendor devices trigger provider install and uninstall requests.
 */
#include "devicelist/LocalDeviceManager.h"

#include "devicelist/LocalDeviceDatabase.h"
#include "framework/Logging.h"
#include "messaging/RMXServiceClient.h"
#include "messaging/Xml.h"
#include "upkeep/WmiProviderCommands.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <xercesc/dom/DOM.hpp>

using namespace xercesc;

namespace {

// Name of the supported model list, which loadSupportedModels looks for beside the running
// executable.
constexpr char SupportedModelsFile[] = "LDsupportedModels.xml";

// Binds the stored columns of a device by their own names.
void bindDeviceColumns(QSqlQuery& query, const CLocalDevice& device) {
    query.bindValue(QStringLiteral(":DeviceName"), device.Name);
    query.bindValue(QStringLiteral(":DevicePort"), device.Port);
    query.bindValue(QStringLiteral(":WindowsDevName"), device.WindowsName);
    query.bindValue(QStringLiteral(":Status"), DeviceStatus::word(device.status));
    query.bindValue(QStringLiteral(":R_DeviceID"), qint64(device.DevMgrID));
    query.bindValue(QStringLiteral(":HostName"), device.HostName);
    query.bindValue(QStringLiteral(":IP"), device.IP);
    query.bindValue(QStringLiteral(":HasVTX_PrinterInfo"), device.hasVtxProvider ? 1 : 0);
}

// Runs statements in one transaction: commit when `work` succeeds, roll back otherwise.
template <typename Work> bool inTransaction(QSqlDatabase& db, Work&& work) {
    if (!db.transaction())
        return false;
    if (work())
        return db.commit();
    db.rollback();
    return false;
}

} // namespace

// Only the model list is read here; the device cache stays empty until loadFromDatabase is called.
CLocalDeviceManager::CLocalDeviceManager(std::shared_ptr<LocalDeviceDatabase> database)
    : database_(std::move(database)) {
    loadSupportedModels();
}

void CLocalDeviceManager::toXml(DOMElement* parent) const {
    // The cache lock is taken before each device's own lock, the same order addOrUpdate uses for a
    // new device.
    std::lock_guard cache(cacheLock_);
    for (const auto& [id, device] : byId_) {
        std::lock_guard lock(device->lock());
        device->toXml(parent);
    }
}

void CLocalDeviceManager::fromXml(const DOMElement* element) {
    // getElementsByTagName finds Device elements at any depth. Each one goes through addOrUpdate
    // without credentials, so an element whose key matches a cached device takes over that
    // device's LDID.
    DOMNodeList* devices = element->getElementsByTagName(TAVO::xml::XStr("Device"));
    for (XMLSize_t i = 0; i < devices->getLength(); ++i) {
        auto device = std::make_shared<CLocalDevice>();
        device->fromXml(static_cast<const DOMElement*>(devices->item(i)));
        addOrUpdate(device);
    }
}

void CLocalDeviceManager::loadFromDatabase() {
    // Holding both locks for the whole load keeps other callers from seeing a half-filled cache,
    // and loadExtraInfo runs its queries under the same database lock. Existing entries are not
    // cleared; a row overwrites any cached device with the same LDID.
    std::lock_guard cache(cacheLock_);
    std::lock_guard db(LocalDeviceDatabase::mutex());
    QSqlQuery query(database_->connection());
    query.setForwardOnly(true);
    int count = 0;
    // A failed query is only logged; the loop then finds no rows and reports a count of 0. Rows
    // whose IsValid is 0 are never read.
    if (!query.exec(QStringLiteral(
            "SELECT LDID, DeviceName, DevicePort, WindowsDevName, Status,R_DeviceID, HostName, "
            "IP, HasVTX_PrinterInfo FROM LDLocalDevicesCache WHERE IsValid <> 0;"))) {
        TAVO::info() << query.lastError().text();
    }
    while (query.next()) {
        auto device = std::make_shared<CLocalDevice>();
        const qint64 ldid = query.value(QStringLiteral("LDID")).toLongLong();
        device->LDID = quint32(ldid);
        device->DevMgrID = quint32(query.value(QStringLiteral("R_DeviceID")).toLongLong());
        device->Name = query.value(QStringLiteral("DeviceName")).toString();
        device->Port = query.value(QStringLiteral("DevicePort")).toString();
        device->WindowsName = query.value(QStringLiteral("WindowsDevName")).toString();
        device->HostName = query.value(QStringLiteral("HostName")).toString();
        device->IP = query.value(QStringLiteral("IP")).toString();
        device->status = DeviceStatus::fromWord(query.value(QStringLiteral("Status")).toString());
        device->hasVtxProvider = query.value(QStringLiteral("HasVTX_PrinterInfo")).toInt() == 1;
        // The LDID is checked as a signed 32-bit value after the row is read, so a stored id such
        // as 2147483648 is skipped and not counted.
        if (qint32(ldid) < 0)
            continue;
        loadExtraInfo(*device);
        byId_[device->LDID] = device;
        byKey_[MatchKey(*device)] = device;
        ++count;
    }
    TAVO::info() << "Local Devices loaded: " << count;
}

// Runs while loadFromDatabase holds the database lock. The attribute query is prepared once and
// rebound for each property. A failed property query leaves the device with no properties; a
// failed attribute query stops reading and keeps the properties stored before it.
void CLocalDeviceManager::loadExtraInfo(CLocalDevice& device) {
    QSqlQuery properties(database_->connection());
    properties.setForwardOnly(true);
    properties.prepare(
        QStringLiteral("SELECT * FROM LDLocalDeviceExtraInfo WHERE R_LDID = :LDID;"));
    properties.bindValue(QStringLiteral(":LDID"), qint64(device.LDID));
    if (!properties.exec()) {
        TAVO::info() << properties.lastError().text();
        return;
    }
    QSqlQuery attributes(database_->connection());
    attributes.setForwardOnly(true);
    attributes.prepare(QStringLiteral(
        "SELECT * FROM LDExtraInfoAttribs WHERE R_LDID = :LDID AND R_LDPropID = :R_LDPropID;"));
    while (properties.next()) {
        auto property = std::make_shared<CTablePropertyInfo>();
        property->id = properties.value(QStringLiteral("LDPropID")).toInt();
        property->family = properties.value(QStringLiteral("LDPropFamily")).toString();
        property->name = properties.value(QStringLiteral("LDPropName")).toString();
        attributes.bindValue(QStringLiteral(":LDID"), qint64(device.LDID));
        attributes.bindValue(QStringLiteral(":R_LDPropID"), property->id);
        if (!attributes.exec()) {
            TAVO::info() << attributes.lastError().text();
            return;
        }
        while (attributes.next()) {
            property->attributes[attributes.value(QStringLiteral("LDPropAttribName")).toString()] =
                attributes.value(QStringLiteral("LDPropAttribValue")).toString();
        }
        // Properties are keyed by LDPropID, so when an id repeats, the last row wins.
        device.properties[property->id] = property;
    }
}

// Replaces rather than merges: every stored property and attribute of the LDID is deleted, and
// then those in device.properties are inserted. It opens no transaction of its own; insertDevice
// and updateDevice call it inside theirs, so a failure here also rolls back the deletes.
// device.LDID must already be set.
bool CLocalDeviceManager::saveExtraInfo(const CLocalDevice& device) {
    QSqlQuery query(database_->connection());
    for (const char* statement : {"DELETE FROM LDLocalDeviceExtraInfo WHERE R_LDID = :LDID;",
                                  "DELETE FROM LDExtraInfoAttribs WHERE R_LDID = :LDID;"}) {
        query.prepare(QLatin1String(statement));
        query.bindValue(QStringLiteral(":LDID"), qint64(device.LDID));
        if (!query.exec())
            return false;
    }
    QSqlQuery property(database_->connection());
    property.prepare(QStringLiteral("INSERT INTO LDLocalDeviceExtraInfo(R_LDID, LDPropID, "
                                    "LDPropFamily, LDPropName) VALUES(:LDID, :LDPropID, "
                                    ":LDPropFamily, :LDPropName);"));
    QSqlQuery attribute(database_->connection());
    attribute.prepare(QStringLiteral("INSERT INTO LDExtraInfoAttribs(R_LDID, R_LDPropID, "
                                     "LDPropAttribName, LDPropAttribValue) VALUES(:LDID, "
                                     ":LDPropID, :LDPropAttribName, :LDPropAttribValue);"));
    for (const auto& [id, info] : device.properties) {
        property.bindValue(QStringLiteral(":LDID"), qint64(device.LDID));
        property.bindValue(QStringLiteral(":LDPropID"), id);
        property.bindValue(QStringLiteral(":LDPropFamily"), info->family);
        property.bindValue(QStringLiteral(":LDPropName"), info->name);
        if (!property.exec()) {
            TAVO::info() << "DB error while insert device" << property.lastError().text();
            return false;
        }
        for (const auto& [name, value] : info->attributes) {
            attribute.bindValue(QStringLiteral(":LDID"), qint64(device.LDID));
            attribute.bindValue(QStringLiteral(":LDPropID"), id);
            attribute.bindValue(QStringLiteral(":LDPropAttribName"), name);
            attribute.bindValue(QStringLiteral(":LDPropAttribValue"), value);
            if (!attribute.exec()) {
                TAVO::info() << "DB error while insert device" << attribute.lastError().text();
                return false;
            }
        }
    }
    return true;
}

bool CLocalDeviceManager::insertDevice(CLocalDevice& device) {
    std::lock_guard db(LocalDeviceDatabase::mutex());
    const quint32 previous = device.LDID;
    // The row is inserted without an LDID; lastInsertId then supplies the new one, and only after
    // that can saveExtraInfo key its rows to it.
    const bool ok = inTransaction(database_->connection(), [&] {
        QSqlQuery query(database_->connection());
        query.prepare(QStringLiteral(
            "INSERT INTO LDLocalDevicesCache(DeviceName, DevicePort, WindowsDevName, Status, "
            "R_DeviceID, HostName, IP, IsValid, HasVTX_PrinterInfo) VALUES(:DeviceName, "
            ":DevicePort, :WindowsDevName, :Status, :R_DeviceID, :HostName, :IP, 1, "
            ":HasVTX_PrinterInfo);"));
        bindDeviceColumns(query, device);
        if (!query.exec())
            return false;
        device.LDID = quint32(query.lastInsertId().toLongLong());
        return saveExtraInfo(device);
    });
    // The id from a rolled-back insert is not kept: the device gets back the LDID it had before
    // the call.
    if (!ok)
        device.LDID = previous;
    return ok;
}

bool CLocalDeviceManager::updateDevice(const CLocalDevice& device) {
    std::lock_guard db(LocalDeviceDatabase::mutex());
    // IsValid is set back to 1, so a row that loadFromDatabase was skipping becomes visible again.
    return inTransaction(database_->connection(), [&] {
        QSqlQuery query(database_->connection());
        query.prepare(QStringLiteral(
            "UPDATE LDLocalDevicesCache SET DeviceName = :DeviceName, DevicePort = :DevicePort, "
            "WindowsDevName = :WindowsDevName, Status = :Status, R_DeviceID = :R_DeviceID, "
            "HostName = :HostName, IP = :IP, HasVTX_PrinterInfo = :HasVTX_PrinterInfo, "
            "IsValid = 1 WHERE LDID = :LDID;"));
        bindDeviceColumns(query, device);
        query.bindValue(QStringLiteral(":LDID"), qint64(device.LDID));
        return query.exec() && saveExtraInfo(device);
    });
}

int CLocalDeviceManager::addOrUpdate(const std::shared_ptr<CLocalDevice>& device, bool* isNew,
                                     const UserCredentials* credentials) {
    std::lock_guard cache(cacheLock_);
    // Example: if a cached device with the same MatchKey has LDID 5, the new object takes LDID 5,
    // replaces the old one in both maps, and 5 is returned. Otherwise the LDID comes from the
    // insert.
    const QString key = MatchKey(*device);
    const auto match = byKey_.find(key);
    // isNew only says whether the key was unknown, and it is set before the insert, so it can be
    // true while the call returns -1.
    if (isNew)
        *isNew = match == byKey_.end();
    if (match == byKey_.end()) {
        {
            std::lock_guard lock(device->lock());
            // A device whose rows could not be written is not cached: its LDID would not be
            // its own, and the database would hand it to the next device.
            if (!insertDevice(*device))
                return -1;
            byId_[device->LDID] = device;
        }
        byKey_[key] = device;
    } else {
        // The new object takes the old one's LDID and replaces it under that id and under the key.
        device->LDID = match->second->LDID;
        byId_[device->LDID] = device;
        match->second = device;
        updateDevice(*device);
    }
    // Credentials and the install request are only reached once the device is cached; the -1
    // return above skips both.
    if (credentials)
        storeCredentials(device->LDID, *credentials);
    if (isVendorDevice(device->WindowsName))
        postProviderRequest(*device, true);
    return int(device->LDID);
}

void CLocalDeviceManager::storeCredentials(quint32 ldid, const UserCredentials& credentials) {
    // CheckWithDomain is false, so the receiving handler stores the credentials without an account
    // check.
    CmdSetUserCredentialsRequest request;
    request.UserID = credentials.UserName;
    request.Password = credentials.Password;
    request.Domain = credentials.Domain;
    request.CheckWithDomain = false;
    request.DeviceID = ldid;
    // Served by this process's own handler; the answer is not needed.
    std::unique_ptr<TAVO::ResponsePacket> response(
        TAVO::RMXServiceClient::instance().send<CmdSetUserCredentialsRequest, TAVO::ResponsePacket>(
            request, true));
}

void CLocalDeviceManager::postProviderRequest(const CLocalDevice& device, bool install) {
    // Both request types carry the host field, and it is given the device's IP rather than its
    // host name.
    CCmdWmiProviderHostRequest* request =
        install ? static_cast<CCmdWmiProviderHostRequest*>(new CCmdInstallWMIProviderRequest())
                : new CCmdUninstallWMIProviderRequest();
    request->HostName = device.IP;
    TAVO::RMXServiceClient::instance().sendAsync(request);
}

// Returns a copy of the shared pointer, so the device stays usable after a concurrent delete;
// returns null for an unknown LDID.
std::shared_ptr<CLocalDevice> CLocalDeviceManager::findById(quint32 ldid) const {
    std::lock_guard cache(cacheLock_);
    auto it = byId_.find(ldid);
    return it == byId_.end() ? nullptr : it->second;
}

QList<quint32> CLocalDeviceManager::ids() const {
    std::lock_guard cache(cacheLock_);
    // byId_ is a std::map, so the ids come out in ascending order.
    QList<quint32> list;
    list.reserve(qsizetype(byId_.size()));
    for (const auto& entry : byId_)
        list.append(entry.first);
    return list;
}

// Returns false for an unknown LDID or a failed database delete. Once the LDID is found, the cache
// entry is removed either way.
bool CLocalDeviceManager::deleteDevice(quint32 ldid) {
    std::lock_guard cache(cacheLock_);
    auto it = byId_.find(ldid);
    if (it == byId_.end())
        return false;
    const std::shared_ptr<CLocalDevice> device = it->second;
    // Hosts are compared upper-cased, so "print01" and "PRINT01" count as one host. The uninstall
    // request goes out only when no other cached device has that host.
    const QString host = device->HostName.toUpper();
    bool lastOnHost = true;
    for (const auto& [id, other] : byId_) {
        if (id != ldid && other->HostName.toUpper() == host) {
            lastOnHost = false;
            break;
        }
    }
    if (lastOnHost)
        postProviderRequest(*device, false);
    // removeFromIndex runs before the erase, while device still holds the object.
    removeFromIndex(device);
    byId_.erase(it);
    return deleteFromDatabase(ldid);
}

bool CLocalDeviceManager::deleteFromDatabase(quint32 ldid) {
    // Also removes the device's group memberships from LDDeviceInGroup. All four deletes commit or
    // roll back together, and the first failure's error is logged.
    std::lock_guard db(LocalDeviceDatabase::mutex());
    QString error;
    const bool ok = inTransaction(database_->connection(), [&] {
        QSqlQuery query(database_->connection());
        for (const char* statement : {"DELETE FROM LDLocalDevicesCache WHERE LDID = :1 ;",
                                      "DELETE FROM LDLocalDeviceExtraInfo WHERE R_LDID = :1;",
                                      "DELETE FROM LDExtraInfoAttribs WHERE R_LDID = :1;",
                                      "DELETE FROM LDDeviceInGroup WHERE R_LDID = :1;"}) {
            query.prepare(QLatin1String(statement));
            query.bindValue(QStringLiteral(":1"), qint64(ldid));
            if (!query.exec()) {
                error = query.lastError().text();
                return false;
            }
        }
        return true;
    });
    if (!ok)
        TAVO::info() << "Delete device fail!" << error;
    return ok;
}

void CLocalDeviceManager::deleteAll() {
    // The cache lock is held across the database clear and the cache clear; the caches are emptied
    // whatever the transaction returns.
    std::lock_guard cache(cacheLock_);
    {
        std::lock_guard db(LocalDeviceDatabase::mutex());
        inTransaction(database_->connection(), [&] {
            QSqlQuery query(database_->connection());
            const std::pair<const char*, const char*> statements[] = {
                {"DELETE FROM LDLocalDevicesCache;", "Fail to DeleteAll devices: "},
                {"DELETE FROM LDDeviceInGroup;",
                 "Fail to DeleteAll - delete from groups devices: "},
                {"DELETE FROM LDLocalDeviceExtraInfo;", "Fail to DeleteAll devices: "},
                {"DELETE FROM LDExtraInfoAttribs;", "Fail to DeleteAll devices: "},
            };
            for (const auto& [statement, failure] : statements) {
                if (!query.exec(QLatin1String(statement))) {
                    TAVO::info() << failure << query.lastError().text();
                    return false;
                }
            }
            return true;
        });
    }
    byKey_.clear();
    // Devices leave in ascending LDID; the last one of each host asks for the provider's
    // removal there.
    std::map<QString, std::shared_ptr<CLocalDevice>> lastOnHost;
    for (const auto& [id, device] : byId_)
        lastOnHost[device->HostName.toUpper()] = device;
    for (const auto& [host, device] : lastOnHost)
        postProviderRequest(*device, false);
    byId_.clear();
}

void CLocalDeviceManager::addToIndex(const std::shared_ptr<CLocalDevice>& device) {
    // Overwrites any device already stored under the same key.
    byKey_[MatchKey(*device)] = device;
}

void CLocalDeviceManager::removeFromIndex(const std::shared_ptr<CLocalDevice>& device) {
    // The identity check stops the removal of an old device from dropping a newer device that has
    // taken over the same key.
    auto it = byKey_.find(MatchKey(*device));
    if (it != byKey_.end() && it->second == device)
        byKey_.erase(it);
}

bool CLocalDeviceManager::isVendorDevice(const QString& windowsName) const {
    // After upper-casing, the name must equal a model entry exactly, while the fixed marker only
    // has to appear somewhere in it.
    const QString upper = windowsName.toUpper();
    return supportedModels_.contains(upper) || upper.contains(QLatin1String("VANTREX"));
}

void CLocalDeviceManager::loadSupportedModels() {
    supportedModels_.clear();
    // /proc/self/exe resolves to the running executable, so the file is read from its directory. A
    // missing or unreadable file leaves the list empty without logging anything.
    const QString path = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() +
                         QLatin1Char('/') + QLatin1String(SupportedModelsFile);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    DOMDocument* document = nullptr;
    try {
        document = TAVO::xml::parse(file.readAll());
    } catch (const TAVO::xml::ParseError& e) {
        TAVO::err() << "Cannot read " << path << ": " << e.message;
        return;
    }
    DOMNodeList* models = document->getElementsByTagName(TAVO::xml::XStr("Model"));
    // Only the first Name under each Model counts, and a Model without one adds nothing. Names are
    // upper-cased to match isVendorDevice.
    for (XMLSize_t i = 0; i < models->getLength(); ++i) {
        DOMNodeList* names = static_cast<DOMElement*>(models->item(i))
                                 ->getElementsByTagName(TAVO::xml::XStr("Name"));
        if (names->getLength())
            supportedModels_.append(TAVO::xml::textContent(names->item(0)).toUpper());
    }
    document->release();
}
