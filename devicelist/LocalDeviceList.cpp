/*
 * Builds the device list service: it owns the database and the device cache, maps each command
 * name to its handler, and creates the HTTP servers. start() loads the cache before repairing the
 * discovery history. The printer handlers work through the cache. The one exception is a group
 * filter in getLocalPrintersList, which reads the membership table directly under the database
 * mutex. Lookups and deletions answer result 3 for an unknown device and 2 for a failed operation.
 */
#include "devicelist/LocalDeviceList.h"

#include "devicelist/LocalDeviceDatabase.h"
#include "devicelist/LocalDeviceManager.h"
#include "framework/Logging.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

// devices_ is constructed from database_, so database_ must be built first.
CLocalDeviceList::CLocalDeviceList()
    : database_(std::make_shared<LocalDeviceDatabase>()),
      devices_(std::make_shared<CLocalDeviceManager>(database_)) {
    // Each name is the command name a request packet carries, such as LPAddGroup for
    // CmdLDAddGroupRequest.
    registerHandler(QStringLiteral("LPGetLocalPrintersList"),
                    &CLocalDeviceList::getLocalPrintersList);
    registerHandler(QStringLiteral("LPGetLocalPrinter"), &CLocalDeviceList::getLocalPrinter);
    registerHandler(QStringLiteral("LPAddLocalPrinter"), &CLocalDeviceList::addLocalPrinter);
    registerHandler(QStringLiteral("LPClearLocalPrintersList"),
                    &CLocalDeviceList::clearLocalPrintersList);
    registerHandler(QStringLiteral("LPSetUserCredentials"), &CLocalDeviceList::setUserCredentials);
    registerHandler(QStringLiteral("LPGetUserCredentials"), &CLocalDeviceList::getUserCredentials);
    registerHandler(QStringLiteral("LPAddGroup"), &CLocalDeviceList::addGroup);
    registerHandler(QStringLiteral("LPDeleteGroup"), &CLocalDeviceList::deleteGroup);
    registerHandler(QStringLiteral("LPGetDevicesInGroup"), &CLocalDeviceList::getDevicesInGroup);
    registerHandler(QStringLiteral("LPSetDevicesInGroup"), &CLocalDeviceList::setDevicesInGroup);
    registerHandler(QStringLiteral("LPGetGroupList"), &CLocalDeviceList::getGroups);
    registerHandler(QStringLiteral("LPDeleteLocalPrinter"), &CLocalDeviceList::deleteLocalPrinter);
    registerHandler(QStringLiteral("LPExportLocalDeviceList"),
                    &CLocalDeviceList::exportLocalDeviceList);
    // The port must be set before the servers are built from the configuration.
    webServerConfiguration_.httpPort = findFileServerPort();
    httpServerIPv4_ = std::make_unique<LDHttpServerIPv4>(webServerConfiguration_);
    httpServerIPv6_ = std::make_unique<LDHttpServerIPv6>(webServerConfiguration_);
}

CLocalDeviceList::~CLocalDeviceList() = default;

void CLocalDeviceList::start() {
    devices_->loadFromDatabase();
    database_->historyFixUp();
}

CmdGetLocalPrinterListResponse*
CLocalDeviceList::getLocalPrintersList(CmdGetLocalPrinterListRequest& request) {
    TAVO::info() << "CmdGetLocalPrintersListRequest";
    auto* response = new CmdGetLocalPrinterListResponse(0);
    QList<quint32> ids;
    // Devices are chosen in three ways, checked in this order: by group IDs, by criteria keyed by
    // device ID, or all of them. No criteria, or a key of -1 among them, asks for every cached
    // device.
    if (!request.groups.isEmpty()) {
        std::lock_guard lock(LocalDeviceDatabase::mutex());
        QStringList marks;
        // One named placeholder per group, so groups [4, 9] give "IN (:g0, :g1)".
        for (qsizetype i = 0; i < request.groups.size(); ++i)
            marks << QStringLiteral(":g%1").arg(i);
        QSqlQuery query(database_->connection());
        query.prepare(QStringLiteral("SELECT DISTINCT R_LDID FROM LDDeviceInGroup WHERE R_GRPID "
                                     "IN (%1);")
                          .arg(marks.join(QStringLiteral(", "))));
        for (qsizetype i = 0; i < request.groups.size(); ++i)
            query.bindValue(marks[i], request.groups[i]);
        if (!query.exec()) {
            response->setResult(2, query.lastError().text());
            return response;
        }
        // DISTINCT keeps a device that is in several of the groups from being listed twice.
        while (query.next())
            ids.append(quint32(query.value(0).toLongLong()));
    } else if (request.criteria.isEmpty() || request.criteria.contains(-1)) {
        ids = devices_->ids();
    } else {
        for (qint32 key : request.criteria.keys())
            ids.append(quint32(key));
    }
    // Only IDs are collected here; the response is given the cache and the criteria along with
    // them.
    response->cache = devices_;
    response->ids = ids;
    response->criteria = request.criteria;
    return response;
}

CmdGetLocalPrinterResponse* CLocalDeviceList::getLocalPrinter(CmdGetLocalPrinterRequest& request) {
    TAVO::info() << "CmdGetLocalPrinter. DeviceID : " << request.LDID;
    std::shared_ptr<CLocalDevice> device;
    // A negative ID is never looked up and answers result 3, like an unknown one.
    if (request.LDID >= 0)
        device = devices_->findById(quint32(request.LDID));
    if (!device)
        return new CmdGetLocalPrinterResponse(3, QStringLiteral("Invalid device ID"));
    auto* response = new CmdGetLocalPrinterResponse(0);
    response->device = device;
    response->selection = request.selection;
    return response;
}

CmdAddLocalPrinterResponse* CLocalDeviceList::addLocalPrinter(CmdAddLocalPrinterRequest& request) {
    TAVO::info() << "CmdAddLocalPrinterRequest";
    auto device = std::make_shared<CLocalDevice>(request.device);
    int ldid;
    // Credentials are passed only when a user ID is given.
    if (!request.UserID.isEmpty()) {
        const UserCredentials credentials{request.UserID, request.Password, request.Domain};
        ldid = devices_->addOrUpdate(device, nullptr, &credentials);
    } else {
        ldid = devices_->addOrUpdate(device);
    }
    // A negative LDID from addOrUpdate is reported as result 2.
    if (ldid < 0)
        return new CmdAddLocalPrinterResponse(2, QStringLiteral("Wrong DeviceID"));
    auto* response = new CmdAddLocalPrinterResponse(0);
    response->LDID = ldid;
    return response;
}

CDeleteLocalPrinterResponse*
CLocalDeviceList::deleteLocalPrinter(CDeleteLocalPrinterRequest& request) {
    TAVO::info() << "DeleteLocalPrinter";
    // Checking first separates an unknown ID (result 3) from a failed delete (result 2).
    if (request.LDID < 0 || !devices_->findById(quint32(request.LDID)))
        return new CDeleteLocalPrinterResponse(3, QStringLiteral("Invalid Device ID"));
    if (!devices_->deleteDevice(quint32(request.LDID))) {
        TAVO::info() << "DeleteDevice:  Error deleting device!";
        return new CDeleteLocalPrinterResponse(2, QStringLiteral("Error deleting device"));
    }
    return new CDeleteLocalPrinterResponse(0);
}

CmdClearLocalPrintersListResponse*
CLocalDeviceList::clearLocalPrintersList(CmdClearLocalPrintersListRequest&) {
    TAVO::info() << "CmdClearLocalPrintersListRequest";
    // Answers result 0 once deleteAll returns.
    devices_->deleteAll();
    return new CmdClearLocalPrintersListResponse(0);
}
