/*
 * Reads and writes the XML of the local-device commands: list, get, add and delete. Each request's
 * fromXml lets the base packet parse the bytes, resets its own fields and then walks the DOM under
 * root(); each toXml starts a new document with createDocument, adds its elements and lets the
 * base class serialise it. The list response differs: it reads matching devices from the shared
 * manager under each device's lock and splices their XML, as text, into the already serialised
 * envelope.
 */
#include "devicelist/DeviceCommands.h"

#include "devicelist/LocalDeviceManager.h"
#include "framework/Logging.h"
#include "messaging/Xml.h"

#include <xercesc/dom/DOM.hpp>

using namespace xercesc;
using TAVO::xml::appendElement;
using TAVO::xml::toQString;
using TAVO::xml::XStr;

namespace {

// The first element with that tag anywhere below the root, in document order, or null.
DOMElement* firstElement(const TAVO::PacketDOM& packet, const char* name) {
    DOMNodeList* list = packet.root()->getElementsByTagName(XStr(name));
    return list->getLength() ? static_cast<DOMElement*>(list->item(0)) : nullptr;
}

QByteArray utf16Bytes(const QString& text) {
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    // Two bytes per UTF-16 unit in memory order; the static_assert makes that order little-endian.
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// Used for logging the raw request: a zero second byte, as when an ASCII character is stored as
// UTF-16LE, selects UTF-16 decoding, and an odd last byte is then dropped.
QString requestText(const QByteArray& bytes) {
    // Our own requests are UTF-16LE; consoles may send UTF-8.
    if (bytes.size() >= 2 && bytes[1] == '\0')
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                                  bytes.size() / 2);
    return QString::fromUtf8(bytes);
}

} // namespace

// For example, "42" gives 42, "" gives empty, and "4x" or "3000000000" (beyond qint32) give 0.
qint32 readId(const QString& text, qint32 empty) {
    if (text.isEmpty())
        return empty;
    bool ok = false;
    const qint32 value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

QList<CLocalDeviceInfo> readDevices(const TAVO::PacketDOM& packet) {
    QList<CLocalDeviceInfo> devices;
    // Only direct children named Device are read; Device elements nested deeper are skipped.
    for (DOMElement* e = packet.root()->getFirstElementChild(); e; e = e->getNextElementSibling()) {
        if (toQString(e->getTagName()) != QLatin1String("Device"))
            continue;
        CLocalDeviceInfo device;
        device.fromXml(e);
        devices.append(device);
    }
    return devices;
}

void CmdGetLocalPrinterListRequest::fromXml(const QByteArray& bytes) {
    TAVO::info() << "GetPrinterListRequest: " << requestText(bytes);
    RequestPacket::fromXml(bytes);
    // Clearing first keeps a reused request from mixing old and new filters.
    groups.clear();
    criteria.clear();
    DOMNodeList* filters = root()->getElementsByTagName(XStr("Filter"));
    // With no Filter element, or with more than one, no groups or criteria are read.
    if (filters->getLength() == 1) {
        auto* filter = static_cast<DOMElement*>(filters->item(0));
        DOMNodeList* groupList = filter->getElementsByTagName(XStr("Group"));
        for (XMLSize_t i = 0; i < groupList->getLength(); ++i) {
            auto* group = static_cast<DOMElement*>(groupList->item(i));
            if (group->hasAttribute(XStr("ID")))
                groups.append(toQString(group->getAttribute(XStr("ID"))));
        }
        DOMNodeList* devices = filter->getElementsByTagName(XStr("Device"));
        for (XMLSize_t i = 0; i < devices->getLength(); ++i) {
            auto* device = static_cast<DOMElement*>(devices->item(i));
            // A Device with an ID attribute is keyed by it (empty or non-numeric gives 0); without
            // the attribute it is keyed -1. A later Device with the same key replaces the earlier
            // one.
            const qint32 key = device->hasAttribute(XStr("ID"))
                                   ? readId(toQString(device->getAttribute(XStr("ID"))), 0)
                                   : -1;
            DeviceCriteria values;
            for (DOMElement* child = device->getFirstElementChild(); child;
                 child = child->getNextElementSibling())
                values[toQString(child->getTagName())] = TAVO::xml::textContent(child);
            criteria[key] = values;
        }
    }
    // The presence of a ForceUpToDate element anywhere sets the flag; its content is ignored.
    forceUpToDate = root()->getElementsByTagName(XStr("ForceUpToDate"))->getLength() > 0;
}

void CmdGetLocalPrinterListRequest::toXml(QByteArray& out) {
    createDocument();
    // The Filter element is omitted when there is nothing to filter, which fromXml reads back as
    // empty groups and criteria.
    if (!groups.isEmpty() || !criteria.isEmpty()) {
        DOMElement* filter = appendElement(root(), QStringLiteral("Filter"));
        for (const QString& group : groups)
            appendElement(filter, QStringLiteral("Group"))->setAttribute(XStr("ID"), XStr(group));
        for (auto it = criteria.constBegin(); it != criteria.constEnd(); ++it) {
            DOMElement* device = appendElement(filter, QStringLiteral("Device"));
            // Key -1 is written without an ID, which fromXml reads back as -1.
            if (it.key() != -1)
                device->setAttribute(XStr("ID"), XStr(QString::number(it.key())));
            for (auto value = it->constBegin(); value != it->constEnd(); ++value)
                appendElement(device, value.key(), value.value());
        }
    }
    if (forceUpToDate)
        appendElement(root(), QStringLiteral("ForceUpToDate"));
    RequestPacket::toXml(out);
}

void CmdGetLocalPrinterListResponse::fromXml(const QByteArray& bytes) {
    ResponsePacket::fromXml(bytes);
    devices = readDevices(*this);
}

void CmdGetLocalPrinterListResponse::toXml(QByteArray& out) {
    QString devices;
    if (cache) {
        // Devices follow the order of ids, and an id the cache no longer holds is skipped; without
        // a cache no device is written.
        for (quint32 id : ids) {
            const std::shared_ptr<CLocalDevice> device = cache->findById(id);
            if (!device)
                continue;
            // The lock is held across matching and writing, so the device cannot change between
            // the two.
            std::lock_guard lock(device->lock());
            auto own = criteria.constFind(qint32(id));
            if (own == criteria.constEnd())
                own = criteria.constFind(-1);
            if (own != criteria.constEnd() && !device->matches(*own))
                continue;
            device->writeXml(devices);
        }
    }
    // The envelope comes from the document writer; the devices, possibly thousands, go in as
    // text before its closing tag.
    createDocument();
    ResponsePacket::toXml(out);
    static const QByteArray closing = utf16Bytes(QStringLiteral("</RMXResponse>"));
    // The splice needs the serialised output to end exactly with the UTF-16LE closing tag, 28
    // bytes, so that the devices land just inside the root.
    out.insert(out.size() - closing.size(), utf16Bytes(devices));
}

void CmdGetLocalPrinterRequest::fromXml(const QByteArray& bytes) {
    RequestPacket::fromXml(bytes);
    // A missing ID gives -1.
    LDID = readId(elementId(QStringLiteral("Device")), -1);
    selection = FieldSelection();
    if (DOMElement* device = firstElement(*this, "Device")) {
        if (device->getFirstElementChild()) {
            // Named child elements select only those fields; text without child elements selects
            // none; an empty Device, or none at all, keeps all fields.
            selection.all = false;
            for (DOMElement* child = device->getFirstElementChild(); child;
                 child = child->getNextElementSibling())
                selection.names.insert(toQString(child->getTagName()));
        } else if (!TAVO::xml::textContent(device).isEmpty()) {
            selection.all = false;
        }
    }
}

void CmdGetLocalPrinterRequest::toXml(QByteArray& out) {
    createDocument();
    DOMElement* device = appendElement(root(), QStringLiteral("Device"));
    if (LDID != -1)
        device->setAttribute(XStr("ID"), XStr(QString::number(LDID)));
    if (!selection.all) {
        for (const QString& name : selection.names)
            appendElement(device, name);
    }
    RequestPacket::toXml(out);
}

void CmdGetLocalPrinterResponse::fromXml(const QByteArray& bytes) {
    ResponsePacket::fromXml(bytes);
    const QList<CLocalDeviceInfo> devices = readDevices(*this);
    // Only the first device is kept; none leaves read empty.
    read = devices.isEmpty() ? std::nullopt : std::optional(devices.first());
}

void CmdGetLocalPrinterResponse::toXml(QByteArray& out) {
    createDocument();
    if (device) {
        // The device lock is held while its selected fields are written.
        std::lock_guard lock(device->lock());
        device->toXml(root(), selection);
    }
    ResponsePacket::toXml(out);
}

void CmdAddLocalPrinterRequest::fromXml(const QByteArray& bytes) {
    RequestPacket::fromXml(bytes);
    // Every field is reset first, so absent elements leave the defaults, including when there is
    // no Device element at all.
    device = CLocalDeviceInfo();
    UserID.clear();
    Password.clear();
    Domain.clear();
    CheckWithDomain = false;
    DeviceID = 0xFFFFFFFFu;
    DOMElement* element = firstElement(*this, "Device");
    if (!element)
        return;
    device.fromXml(element);
    auto text = [element](const char* name) {
        // Each value is the text of the first element with that name anywhere under Device.
        DOMNodeList* list = element->getElementsByTagName(XStr(name));
        return list->getLength() ? TAVO::xml::textContent(list->item(0)) : QString();
    };
    UserID = text("UserID");
    Password = text("Password");
    Domain = text("Domain");
    // Compared case-insensitively, so "TRUE" also counts.
    CheckWithDomain = text("CheckWithDomain").toLower() == QLatin1String("true");
    // DeviceID keeps 0xFFFFFFFF unless a non-empty DeviceID is given.
    const QString id = text("DeviceID");
    if (!id.isEmpty())
        DeviceID = toUInt32(id);
}

void CmdAddLocalPrinterRequest::toXml(QByteArray& out) {
    createDocument();
    DOMElement* element = device.toXml(root());
    // The three credential elements are written together, and only when UserID is non-empty.
    if (!UserID.isEmpty()) {
        appendElement(element, QStringLiteral("UserID"), UserID);
        appendElement(element, QStringLiteral("Password"), Password);
        appendElement(element, QStringLiteral("Domain"), Domain);
    }
    RequestPacket::toXml(out);
}

void CmdAddLocalPrinterResponse::fromXml(const QByteArray& bytes) {
    ResponsePacket::fromXml(bytes);
    // A missing ID reads as 0, matching toXml, which writes no Device for 0.
    LDID = readId(elementId(QStringLiteral("Device")), 0);
}

void CmdAddLocalPrinterResponse::toXml(QByteArray& out) {
    createDocument();
    if (LDID != 0)
        appendElement(root(), QStringLiteral("Device"))
            ->setAttribute(XStr("ID"), XStr(QString::number(LDID)));
    ResponsePacket::toXml(out);
}

void CDeleteLocalPrinterRequest::fromXml(const QByteArray& bytes) {
    RequestPacket::fromXml(bytes);
    // A missing ID reads as 0.
    LDID = readId(elementId(QStringLiteral("Device")), 0);
}

void CDeleteLocalPrinterRequest::toXml(QByteArray& out) {
    createDocument();
    appendElement(root(), QStringLiteral("Device"))
        ->setAttribute(XStr("ID"), XStr(QString::number(LDID)));
    RequestPacket::toXml(out);
}
