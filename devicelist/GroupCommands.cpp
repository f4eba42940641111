/*
 * Serializes the group commands to and from XML and answers them against the SQLite group tables.
 * Each packet's fromXml calls the base parser and then reads its own elements; each toXml builds a
 * fresh document, appends to its root and ends with the base class's toXml. The CLocalDeviceList
 * handlers hold the database mutex for their whole run. Writes that span several statements go
 * through transaction(), which rolls back and sets result 2 on failure. getDevicesInGroup only
 * collects member IDs and the device cache; the device details are written later by the response's
 * toXml.
 */
#include "devicelist/GroupCommands.h"

#include "devicelist/DeviceCommands.h"
#include "devicelist/LocalDeviceDatabase.h"
#include "devicelist/LocalDeviceList.h"
#include "devicelist/LocalDeviceManager.h"
#include "framework/Logging.h"
#include "messaging/Xml.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <xercesc/dom/DOM.hpp>

using namespace xercesc;
using TAVO::xml::appendElement;
using TAVO::xml::toQString;
using TAVO::xml::XStr;

namespace {

// Writes a Group element with an ID attribute and Name and Description children, and returns it so
// a caller can append Device elements under the same group.
DOMElement* appendGroup(DOMElement* parent, const GroupRecord& group) {
    DOMElement* element = appendElement(parent, QStringLiteral("Group"));
    element->setAttribute(XStr("ID"), XStr(QString::number(group.id)));
    appendElement(element, QStringLiteral("Name"), group.name);
    appendElement(element, QStringLiteral("Description"), group.description);
    return element;
}

// Only direct children of the root named Group are read. A missing or non-numeric ID gives 0, and
// unknown children are skipped. Every Device child adds its ID attribute as a member, in document
// order.
QList<GroupRecord> readGroups(const TAVO::PacketDOM& packet) {
    QList<GroupRecord> groups;
    for (DOMElement* e = packet.root()->getFirstElementChild(); e; e = e->getNextElementSibling()) {
        if (toQString(e->getTagName()) != QLatin1String("Group"))
            continue;
        GroupRecord group;
        group.id = toQString(e->getAttribute(XStr("ID"))).toLongLong();
        for (DOMElement* c = e->getFirstElementChild(); c; c = c->getNextElementSibling()) {
            const QString name = toQString(c->getTagName());
            if (name == QLatin1String("Name"))
                group.name = TAVO::xml::textContent(c);
            else if (name == QLatin1String("Description"))
                group.description = TAVO::xml::textContent(c);
            else if (name == QLatin1String("Device"))
                group.members.append(toQString(c->getAttribute(XStr("ID"))).toLongLong());
        }
        groups.append(group);
    }
    return groups;
}

// Replaces the members of a group; runs inside the caller's transaction.
bool writeMembers(QSqlQuery& query, qint64 group, const QList<qint32>& members) {
    // Deleting first makes this a full replacement: an empty list leaves the group with no
    // members, and a device listed twice gets two rows.
    query.prepare(QStringLiteral("DELETE FROM LDDeviceInGroup WHERE R_GRPID = :1;"));
    query.bindValue(QStringLiteral(":1"), group);
    if (!query.exec())
        return false;
    // The insert is prepared once and re-bound per member. The first failing insert returns false,
    // so the caller's transaction also rolls back the delete.
    query.prepare(QStringLiteral("INSERT INTO LDDeviceInGroup(R_GRPID, R_LDID) VALUES(:1, :2);"));
    for (qint32 member : members) {
        query.bindValue(QStringLiteral(":1"), group);
        query.bindValue(QStringLiteral(":2"), member);
        if (!query.exec())
            return false;
    }
    return true;
}

// Runs `work` in a transaction; on failure rolls back and puts the driver's text on `response`.
template <typename Work>
void transaction(QSqlDatabase& db, QSqlQuery& query, TAVO::ResponsePacket& response, Work&& work) {
    // If the transaction cannot start, work never runs.
    if (!db.transaction()) {
        response.setResult(2, db.lastError().text());
        return;
    }
    if (work() && db.commit())
        return;
    // A failure inside work leaves its error on the query; otherwise, as when only the commit
    // failed, the connection's text is used.
    const QString error =
        query.lastError().isValid() ? query.lastError().text() : db.lastError().text();
    // The error text is captured before the rollback, which could replace the connection's last
    // error.
    db.rollback();
    response.setResult(2, error);
}

} // namespace

void CmdLDGroupMembersRequest::fromXml(const QByteArray& bytes) {
    // groupId stays text here and subclasses convert it. members is cleared first so parsing again
    // does not add to an earlier list. DeviceID elements are collected at any depth below the
    // root.
    RequestPacket::fromXml(bytes);
    groupId = elementId(QStringLiteral("Group"));
    Name = elementText(QStringLiteral("Name"));
    Description = elementText(QStringLiteral("Description"));
    members.clear();
    DOMNodeList* ids = root()->getElementsByTagName(XStr("DeviceID"));
    for (XMLSize_t i = 0; i < ids->getLength(); ++i)
        members.append(readId(TAVO::xml::textContent(ids->item(i)), 0));
}

void CmdLDGroupMembersRequest::toXml(QByteArray& out) {
    createDocument();
    // Add requests carry no group ID, so the Group element is left out when the text is empty.
    if (!groupId.isEmpty())
        appendElement(root(), QStringLiteral("Group"))->setAttribute(XStr("ID"), XStr(groupId));
    addElement(QStringLiteral("Name"), Name);
    addElement(QStringLiteral("Description"), Description);
    for (qint32 member : members)
        addElement(QStringLiteral("DeviceID"), QString::number(member));
    RequestPacket::toXml(out);
}

void CmdLDSetDevicesInGroupRequest::fromXml(const QByteArray& bytes) {
    CmdLDGroupMembersRequest::fromXml(bytes);
    // toUInt32 turns an absent, negative or non-numeric ID into 0.
    groupIdValue = toUInt32(groupId);
}

void CmdLDAddGroupResponse::fromXml(const QByteArray& bytes) {
    ResponsePacket::fromXml(bytes);
    // A missing or non-numeric Group ID gives 0.
    groupId = elementId(QStringLiteral("Group")).toLongLong();
}

void CmdLDAddGroupResponse::toXml(QByteArray& out) {
    createDocument();
    appendElement(root(), QStringLiteral("Group"))
        ->setAttribute(XStr("ID"), XStr(QString::number(groupId)));
    ResponsePacket::toXml(out);
}

void CmdLDDeleteGroupRequest::fromXml(const QByteArray& bytes) {
    RequestPacket::fromXml(bytes);
    // As in the set request, an unreadable ID becomes 0, which no AUTOINCREMENT GRPID takes, since
    // those start at 1.
    groupId = toUInt32(elementId(QStringLiteral("Group")));
}

void CmdLDDeleteGroupRequest::toXml(QByteArray& out) {
    createDocument();
    appendElement(root(), QStringLiteral("Group"))
        ->setAttribute(XStr("ID"), XStr(QString::number(groupId)));
    RequestPacket::toXml(out);
}

void CmdLDGetGroupsResponse::fromXml(const QByteArray& bytes) {
    ResponsePacket::fromXml(bytes);
    groups = readGroups(*this);
}

void CmdLDGetGroupsResponse::toXml(QByteArray& out) {
    createDocument();
    for (const GroupRecord& group : groups)
        appendGroup(root(), group);
    ResponsePacket::toXml(out);
}

void CmdLDGetDevicesInGroupRequest::fromXml(const QByteArray& bytes) {
    RequestPacket::fromXml(bytes);
    // -1 is passed as readId's fallback; the handler treats any negative ID as a request for every
    // group.
    groupId = readId(elementId(QStringLiteral("Group")), -1);
    fields.clear();
    DOMNodeList* devices = root()->getElementsByTagName(XStr("Device"));
    // Field names and texts are kept only when the request holds exactly one Device element. With
    // none or several, the map stays empty.
    if (devices->getLength() == 1) {
        for (DOMElement* c = static_cast<DOMElement*>(devices->item(0))->getFirstElementChild(); c;
             c = c->getNextElementSibling())
            fields[toQString(c->getTagName())] = TAVO::xml::textContent(c);
    }
}

void CmdLDGetDevicesInGroupRequest::toXml(QByteArray& out) {
    createDocument();
    DOMElement* group = appendElement(root(), QStringLiteral("Group"));
    // The Group element is always written; a negative ID leaves it without an ID attribute, which
    // asks for every group.
    if (groupId >= 0)
        group->setAttribute(XStr("ID"), XStr(QString::number(groupId)));
    RequestPacket::toXml(out);
}

void CmdLDGetDevicesInGroupResponse::fromXml(const QByteArray& bytes) {
    ResponsePacket::fromXml(bytes);
    groups = readGroups(*this);
}

void CmdLDGetDevicesInGroupResponse::toXml(QByteArray& out) {
    createDocument();
    for (const GroupRecord& group : groups) {
        DOMElement* element = appendGroup(root(), group);
        // Without a cache, the groups are written with no Device children.
        if (!cache)
            continue;
        for (qint64 member : group.members) {
            // Members are looked up when the response is written, so a device removed from the
            // cache after the query is skipped. The ID is narrowed to the cache's 32-bit key.
            const std::shared_ptr<CLocalDevice> device = cache->findById(quint32(member));
            if (!device)
                continue;
            // The device is shared with the cache and background work, so its own mutex is held
            // while it is serialized.
            std::lock_guard lock(device->lock());
            device->toXml(element);
        }
    }
    ResponsePacket::toXml(out);
}

CmdLDAddGroupResponse* CLocalDeviceList::addGroup(CmdLDAddGroupRequest& request) {
    // The name check, the group insert and the member writes all run under the database mutex, so
    // no other command can add the same name between the check and the insert.
    TAVO::info() << "CmdLPAddGroup";
    auto* response = new CmdLDAddGroupResponse(0);
    std::lock_guard lock(LocalDeviceDatabase::mutex());
    QSqlDatabase& db = database_->connection();
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT GRPID FROM LDGroups WHERE GroupName = :1;"));
    query.bindValue(QStringLiteral(":1"), request.Name);
    if (!query.exec()) {
        response->setResult(2, query.lastError().text());
        return response;
    }
    // Any matching row means the name is taken. SQLite's = on TEXT is case-sensitive by default,
    // so the check is too.
    if (query.next()) {
        response->setResult(3, QStringLiteral("Group \"%1\" already exists.").arg(request.Name));
        return response;
    }
    // A NULL GRPID lets AUTOINCREMENT pick the ID, which lastInsertId then returns.
    query.prepare(
        QStringLiteral("INSERT INTO LDGroups(GRPID, GroupName, Descr) VALUES(NULL, :1,  :2 );"));
    query.bindValue(QStringLiteral(":1"), request.Name);
    query.bindValue(QStringLiteral(":2"), request.Description);
    if (!query.exec()) {
        response->setResult(2, query.lastError().text());
        return response;
    }
    response->groupId = query.lastInsertId().toLongLong();
    transaction(db, query, *response,
                [&] { return writeMembers(query, response->groupId, request.members); });
    return response;
}

CmdLDDeleteGroupResponse* CLocalDeviceList::deleteGroup(CmdLDDeleteGroupRequest& request) {
    TAVO::info() << "CmdLPDeleteGroup";
    auto* response = new CmdLDDeleteGroupResponse(0);
    std::lock_guard lock(LocalDeviceDatabase::mutex());
    QSqlDatabase& db = database_->connection();
    QSqlQuery query(db);
    // Membership rows are deleted first, then the group, in one transaction, so either both are
    // removed or neither is. An ID with no group deletes nothing and still answers result 0.
    transaction(db, query, *response, [&] {
        for (const char* statement : {"DELETE FROM LDDeviceInGroup WHERE R_GRPID = :1;",
                                      "DELETE FROM LDGroups WHERE GRPID = :1;"}) {
            query.prepare(QLatin1String(statement));
            query.bindValue(QStringLiteral(":1"), qint64(request.groupId));
            if (!query.exec())
                return false;
        }
        return true;
    });
    return response;
}

CmdLDGetGroupsResponse* CLocalDeviceList::getGroups(CmdLDGetGroupsRequest&) {
    TAVO::info() << "CmdLPGetGroups";
    auto* response = new CmdLDGetGroupsResponse(0);
    std::lock_guard lock(LocalDeviceDatabase::mutex());
    QSqlQuery query(database_->connection());
    // There is no ORDER BY, so groups come in whatever order SQLite returns them. members stays
    // empty because this list carries only names.
    if (!query.exec(QStringLiteral("SELECT GRPID, GroupName, Descr FROM LDGroups;"))) {
        response->setResult(2, query.lastError().text());
        return response;
    }
    while (query.next())
        response->groups.append({query.value(0).toLongLong(),
                                 query.value(1).toString(),
                                 query.value(2).toString(),
                                 {}});
    return response;
}

CmdLDGetDevicesInGroupResponse*
CLocalDeviceList::getDevicesInGroup(CmdLDGetDevicesInGroupRequest& request) {
    TAVO::info() << "CmdLPGetDevicesInGroup. Group ID: " << request.groupId;
    auto* response = new CmdLDGetDevicesInGroupResponse(0);
    std::lock_guard lock(LocalDeviceDatabase::mutex());
    QSqlQuery query(database_->connection());
    // Invalid devices are dropped in the join, so every asked-for group appears once, with
    // its valid members or with none.
    query.prepare(
        QStringLiteral("SELECT t1.LDID, t3.GRPID, t3.GroupName, t3.Descr, t1.DeviceName, "
                       "t1.DevicePort, t1.WindowsDevName, t1.Status, t1.R_DeviceID, t1.HostName, "
                       "t1.IP FROM LDGroups t3 LEFT OUTER JOIN LDDeviceInGroup t2 ON t2.R_GRPID = "
                       "t3.GRPID LEFT OUTER JOIN LDLocalDevicesCache t1 ON t1.LDID = t2.R_LDID AND "
                       "t1.IsValid <> 0 %1 ORDER BY t3.GRPID, t2.rowid;")
            .arg(request.groupId >= 0 ? QStringLiteral("WHERE t3.GRPID = :1") : QString()));
    // The WHERE clause and its binding exist only for a non-negative groupId; -1 lists every
    // group.
    if (request.groupId >= 0)
        query.bindValue(QStringLiteral(":1"), request.groupId);
    if (!query.exec()) {
        response->setResult(2, query.lastError().text());
        return response;
    }
    // Rows are sorted by group, then by membership insertion order (rowid), so one group's rows
    // are consecutive and a new group starts whenever GRPID changes. For example, rows (LDID 5,
    // group 1), (7, 1), (NULL, 2) give group 1 with members 5 and 7, and group 2 with none.
    while (query.next()) {
        const qint64 group = query.value(1).toLongLong();
        if (response->groups.isEmpty() || response->groups.last().id != group)
            response->groups.append(
                {group, query.value(2).toString(), query.value(3).toString(), {}});
        // LDID is NULL for a group with no members and for a member the join dropped.
        if (!query.value(0).isNull())
            response->groups.last().members.append(query.value(0).toLongLong());
    }
    // The response writes device details later from this shared cache, not from the columns read
    // here.
    response->cache = devices_;
    return response;
}

CmdLDSetDevicesInGroupResponse*
CLocalDeviceList::setDevicesInGroup(CmdLDSetDevicesInGroupRequest& request) {
    TAVO::info() << "CmdLPSetDevicesInGroup";
    auto* response = new CmdLDSetDevicesInGroupResponse(0);
    // Group IDs that do not fit in qint32 turn negative here. The request then answers result 0
    // without touching the database.
    if (qint32(request.group()) < 0)
        return response;
    std::lock_guard lock(LocalDeviceDatabase::mutex());
    QSqlDatabase& db = database_->connection();
    QSqlQuery query(db);
    // The rename and the member replacement commit together or roll back together. The && stops
    // the member writes after a failed update.
    transaction(db, query, *response, [&] {
        query.prepare(
            QStringLiteral("UPDATE LDGroups SET GroupName = :1, Descr = :2 WHERE GRPID = :3;"));
        query.bindValue(QStringLiteral(":1"), request.Name);
        query.bindValue(QStringLiteral(":2"), request.Description);
        query.bindValue(QStringLiteral(":3"), qint64(request.group()));
        return query.exec() && writeMembers(query, request.group(), request.members);
    });
    return response;
}
