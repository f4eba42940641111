/*
 * Stores and reads login credentials for local devices in the LDUsers table, keyed by LDID, with a
 * default entry. Before storage, a password's UTF-16 code units are laid out low byte first,
 * passed through platform data protection and kept as upper-case hex; unprotectPassword reverses
 * these steps. setUserCredentials replaces one LDID's row inside a transaction, and
 * credentialLookup prefers a device's own row over the -1 row. The request and response classes
 * carry these fields as XML elements, and getUserCredentials returns only the default entry's user
 * and domain.
 */
#include "devicelist/UserCredentials.h"

#include "devicelist/LocalDeviceDatabase.h"
#include "devicelist/LocalDeviceList.h"
#include "framework/Logging.h"
#include "messaging/Xml.h"
#include "platform/AccountCheck.h"
#include "platform/DataProtection.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <xercesc/dom/DOM.hpp>

using namespace xercesc;

// Fetches rows for -1 and for the given LDID. Descending order with LIMIT 1 prefers the device's
// own row: for LDID 7, a row under 7 wins, and the -1 row is used only when 7 has none. A failed
// query or empty result gives nullopt. Columns are read by position, so the SELECT order matters.
std::optional<UserCredentials> credentialLookup(LocalDeviceDatabase& database, qint64 ldid) {
    std::lock_guard lock(LocalDeviceDatabase::mutex());
    QSqlQuery query(database.connection());
    query.prepare(QStringLiteral("SELECT R_LDID, UserName, Password, Domain FROM LDUsers WHERE "
                                 "R_LDID IN (-1, :1) ORDER BY R_LDID DESC LIMIT 1;"));
    query.bindValue(QStringLiteral(":1"), ldid);
    if (!query.exec() || !query.next())
        return std::nullopt;
    return UserCredentials{query.value(1).toString(), unprotectPassword(query.value(2).toString()),
                           query.value(3).toString()};
}

QString protectPassword(const QString& password) {
    QByteArray bytes;
    bytes.reserve(password.size() * 2);
    // Each UTF-16 code unit becomes two bytes, low byte first: "A" (0x0041) gives 0x41 then 0x00.
    for (QChar c : password) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    const QByteArray blob = TAVO::DataProtection::protect(bytes);
    bytes.fill('\0');
    return QString::fromLatin1(blob.toHex().toUpper());
}

QString unprotectPassword(const QString& stored) {
    QByteArray blob;
    blob.reserve(stored.size() / 2);
    // Reads two hex digits at a time. An odd trailing digit is ignored, and a pair that does not
    // parse becomes a zero byte.
    for (qsizetype i = 0; i + 1 < stored.size(); i += 2) {
        bool ok = false;
        const uint byte = stored.mid(i, 2).toUInt(&ok, 16);
        blob.append(char(ok ? byte : 0));
    }
    QByteArray plain;
    // Returns an empty string when data protection rejects the blob, which a caller cannot tell
    // apart from an empty password.
    if (!TAVO::DataProtection::unprotect(blob, plain))
        return {};
    QString password;
    // Rebuilds the code units low byte first, mirroring protectPassword; an odd trailing byte is
    // dropped.
    for (qsizetype i = 0; i + 1 < plain.size(); i += 2)
        password.append(QChar(ushort(uchar(plain[i]) | (uchar(plain[i + 1]) << 8))));
    plain.fill('\0');
    return password;
}

void CmdSetUserCredentialsRequest::fromXml(const QByteArray& bytes) {
    RequestPacket::fromXml(bytes);
    UserID = elementText(QStringLiteral("UserID"));
    Password = elementText(QStringLiteral("Password"));
    Domain = elementText(QStringLiteral("Domain"));
    // Any text other than "false", in any letter case and including empty text, turns the account
    // check on.
    CheckWithDomain =
        elementText(QStringLiteral("CheckWithDomain")).toLower() != QLatin1String("false");
    // All bits set means no device was given. The first DeviceID element with text decides: "12"
    // gives 12, and unparsable text such as "x" gives 0.
    DeviceID = 0xFFFFFFFFu;
    DOMNodeList* ids = root()->getElementsByTagName(TAVO::xml::XStr("DeviceID"));
    for (XMLSize_t i = 0; i < ids->getLength(); ++i) {
        const QString text = TAVO::xml::textContent(ids->item(i));
        if (text.isEmpty())
            continue;
        bool ok = false;
        const quint32 id = text.toUInt(&ok, 10);
        DeviceID = ok ? id : 0;
        break;
    }
}

void CmdSetUserCredentialsRequest::toXml(QByteArray& out) {
    createDocument();
    addElement(QStringLiteral("UserID"), UserID);
    addElement(QStringLiteral("Password"), Password);
    addElement(QStringLiteral("Domain"), Domain);
    addElement(QStringLiteral("CheckWithDomain"),
               CheckWithDomain ? QStringLiteral("true") : QStringLiteral("false"));
    // Leaving the element out for all bits set lets fromXml restore the same default.
    if (DeviceID != 0xFFFFFFFFu)
        addElement(QStringLiteral("DeviceID"), QString::number(DeviceID));
    RequestPacket::toXml(out);
}

void CmdGetUserCredentialsResponse::fromXml(const QByteArray& bytes) {
    ResponsePacket::fromXml(bytes);
    UserName = elementText(QStringLiteral("UserID"));
    Domain = elementText(QStringLiteral("Domain"));
}

void CmdGetUserCredentialsResponse::toXml(QByteArray& out) {
    createDocument();
    // The user name is written under the UserID element, which is the name fromXml reads it from;
    // no password is sent.
    addElement(QStringLiteral("UserID"), UserName);
    addElement(QStringLiteral("Domain"), Domain);
    ResponsePacket::toXml(out);
}

CmdSetUserCredentialsResponse*
CLocalDeviceList::setUserCredentials(CmdSetUserCredentialsRequest& request) {
    TAVO::info() << "CmdSetUserCredentials";
    // When CheckWithDomain is set, the account is verified first, and a failure returns result 3
    // before the database is touched.
    if (request.CheckWithDomain &&
        !TAVO::checkAccount(request.Domain, request.UserID, request.Password))
        return new CmdSetUserCredentialsResponse(3,
                                                 QStringLiteral("Invalid user name or password."));
    // All bits set stands for the default entry.
    const qint64 ldid =
        request.DeviceID == 0xFFFFFFFFu ? DefaultCredentialsId : qint64(request.DeviceID);
    auto* response = new CmdSetUserCredentialsResponse(0);
    // The lock covers the whole replace, so credentialLookup never sees the row deleted but not
    // yet reinserted.
    std::lock_guard lock(LocalDeviceDatabase::mutex());
    QSqlDatabase& db = database_->connection();
    QSqlQuery query(db);
    if (!db.transaction()) {
        response->setResult(2, db.lastError().text());
        return response;
    }
    // The existing row for this LDID is always deleted. An empty UserID stops there, which clears
    // that entry's credentials.
    query.prepare(QStringLiteral("DELETE FROM LDUsers WHERE R_LDID = :1;"));
    query.bindValue(QStringLiteral(":1"), ldid);
    bool ok = query.exec();
    if (ok && !request.UserID.isEmpty()) {
        query.prepare(QStringLiteral(
            "INSERT INTO LDUsers(UserName, Password, Domain, R_LDID) VALUES(:1, :2, :3, :4);"));
        query.bindValue(QStringLiteral(":1"), request.UserID);
        query.bindValue(QStringLiteral(":2"), protectPassword(request.Password));
        query.bindValue(QStringLiteral(":3"), request.Domain);
        query.bindValue(QStringLiteral(":4"), ldid);
        ok = query.exec();
    }
    if (ok && db.commit())
        return response;
    // Result 2 carries the query's error when it has one, and otherwise the connection's, as with
    // a failed commit.
    response->setResult(2, query.lastError().isValid() ? query.lastError().text()
                                                       : db.lastError().text());
    db.rollback();
    return response;
}

CmdGetUserCredentialsResponse* CLocalDeviceList::getUserCredentials(CmdGetUserCredentialsRequest&) {
    TAVO::info() << "CmdGetUserCredentials";
    auto* response = new CmdGetUserCredentialsResponse(0);
    // With no stored row, the response keeps result 0 with an empty user name and domain.
    if (const auto credentials = credentialLookup(*database_, DefaultCredentialsId)) {
        response->UserName = credentials->UserName;
        response->Domain = credentials->Domain;
    }
    return response;
}
