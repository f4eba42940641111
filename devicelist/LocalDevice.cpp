/*
 * Converts devices and their consumable properties between objects and XML in two ways: through
 * the Xerces DOM, and as text appended straight to a string. The writeXml functions produce the
 * same elements as toXml, so the two paths must change together. Status values are indexes into
 * StatusWords, and DeviceStatus maps them to and from words. fields() gives the child order shared
 * by both device writers, and matches filters a device against wanted field values.
 */
#include "devicelist/LocalDevice.h"

#include "messaging/Xml.h"

#include <xercesc/dom/DOM.hpp>

using namespace xercesc;
using TAVO::xml::appendElement;
using TAVO::xml::toQString;
using TAVO::xml::XStr;

namespace {

// Indexed by the DeviceStatus enum, so the entries must stay in enum order with Error as the last
// index.
const char* const StatusWords[] = {
    "",
    "PRTSTATUSOTHER",
    "PRTSTATUSUNKNOWN",
    "PRTSTATUSIDLE",
    "PRTSTATUSPRINTING",
    "PRTSTATUSWARMUP",
    "PRTSTATUSSTOPPEDPRINTING",
    "PRTSTATUSOFFLINE",
    "PRTSTATUSDISCONNECTED",
    "PRTSTATUSACCESSDENIED",
    "PRTSTATUSCANTCONNECT",
    "PRTSTATUSWARNING",
    "PRTSTATUSERROR",
};

// <name>text</name>, or <name/> when there is neither text nor markup inside.
void writeTextElement(QString& out, const QString& name, const QString& text,
                      const QString& markup = {}) {
    out += QLatin1Char('<');
    out += name;
    // An element with neither text nor markup is written self-closing, as SubItems is for a
    // property with no attributes.
    if (text.isEmpty() && markup.isEmpty()) {
        out += QLatin1String("/>");
        return;
    }
    out += QLatin1Char('>');
    // Only the text is escaped. markup is appended as given because callers pass child elements
    // they have already written.
    out += TAVO::xml::escape(text);
    out += markup;
    out += QLatin1String("</");
    out += name;
    out += QLatin1Char('>');
}

// Text of an element whose first node is text; empty otherwise.
QString firstText(const DOMElement* element) {
    const DOMNode* first = element->getFirstChild();
    // Mixed content that starts with an element child gives an empty string, even if text follows
    // later.
    if (!first || first->getNodeType() != DOMNode::TEXT_NODE)
        return {};
    return toQString(first->getNodeValue());
}

const DOMElement* firstDescendant(const DOMElement* element, const char* name) {
    // Searches all descendants in document order, not just direct children.
    DOMNodeList* list = element->getElementsByTagName(XStr(name));
    return list->getLength() ? static_cast<const DOMElement*>(list->item(0)) : nullptr;
}

} // namespace

QString DeviceStatus::word(int status) {
    // Values outside 0..Error return an empty QString instead of reading past the table.
    if (status < 0 || status > Error)
        return {};
    return QLatin1String(StatusWords[status]);
}

int DeviceStatus::fromWord(const QString& word) {
    // Matching ignores case, so "prtstatusidle" gives Idle (3). An unknown word also gives
    // Unknown, and Empty is never returned because the loop starts at Other.
    if (word.isEmpty())
        return Unknown;
    const QString upper = word.toUpper();
    for (int i = Other; i <= Error; ++i) {
        if (upper == QLatin1String(StatusWords[i]))
            return i;
    }
    return Unknown;
}

quint32 toUInt32(const QString& text) {
    bool ok = false;
    // toUInt rejects signs, non-digits and values above 4294967295, so "-1" and "4294967296" both
    // give 0.
    const quint32 value = text.toUInt(&ok, 10);
    return ok ? value : 0;
}

void CTablePropertyInfo::toXml(DOMElement* parent) const {
    // The element is named after the property itself and always gets a SubItems child, even when
    // there are no attributes.
    DOMElement* element = appendElement(parent, name);
    element->setAttribute(XStr("ID"), XStr(QString::number(id)));
    DOMElement* subItems = appendElement(element, QStringLiteral("SubItems"));
    for (const auto& [attribute, value] : attributes)
        appendElement(subItems, attribute, value);
}

void CTablePropertyInfo::writeXml(QString& out) const {
    QString subItems;
    for (const auto& [attribute, value] : attributes)
        writeTextElement(subItems, attribute, value);
    out += QLatin1Char('<') + name + QLatin1String(" ID=\"") + QString::number(id) +
           QLatin1String("\">");
    writeTextElement(out, QLatin1String("SubItems"), {}, subItems);
    out += QLatin1String("</") + name + QLatin1Char('>');
}

void CTablePropertyInfo::fromXml(const DOMElement* element) {
    name = toQString(element->getTagName());
    const QString idText = toQString(element->getAttribute(XStr("ID")));
    // A missing ID becomes -1, which the device reader drops. Non-numeric text becomes 0 and is
    // kept.
    id = idText.isEmpty() ? -1 : idText.toInt();
    attributes.clear();
    // SubItems is searched at any depth. With several of them, all their children go into one map,
    // and a repeated tag keeps its last value.
    DOMNodeList* subItems = element->getElementsByTagName(XStr("SubItems"));
    for (XMLSize_t i = 0; i < subItems->getLength(); ++i) {
        for (DOMElement* child =
                 static_cast<DOMElement*>(subItems->item(i))->getFirstElementChild();
             child; child = child->getNextElementSibling())
            attributes[toQString(child->getTagName())] = TAVO::xml::textContent(child);
    }
}

QList<std::pair<QLatin1String, QString>> CLocalDeviceInfo::fields() const {
    return {
        {QLatin1String("HostName"), HostName},
        {QLatin1String("IP"), IP},
        {QLatin1String("Name"), Name},
        {QLatin1String("Port"), Port},
        {QLatin1String("State"), DeviceStatus::word(status)},
        {QLatin1String("Tooltip"), Tooltip},
        {QLatin1String("WindowsName"), WindowsName},
        {QLatin1String("VtxWmiProv"),
         hasVtxProvider ? QStringLiteral("true") : QStringLiteral("false")},
    };
}

DOMElement* CLocalDeviceInfo::toXml(DOMElement* parent, const FieldSelection& selection) const {
    DOMElement* device = appendElement(parent, QStringLiteral("Device"));
    device->setAttribute(XStr("ID"), XStr(QString::number(LDID)));
    // A DevMgrID of 0 leaves the attribute out.
    if (DevMgrID != 0)
        device->setAttribute(XStr("DevMgrID"), XStr(QString::number(DevMgrID)));
    for (const auto& [name, value] : fields()) {
        if (selection.selects(name))
            appendElement(device, name, value);
    }
    // Consumables is written whenever the device has properties, even if the selection then leaves
    // it empty.
    if (!properties.empty()) {
        DOMElement* consumables = appendElement(device, QStringLiteral("Consumables"));
        for (const auto& [id, property] : properties) {
            if (selection.selects(property->name))
                property->toXml(consumables);
        }
    }
    return device;
}

void CLocalDeviceInfo::writeXml(QString& out, const FieldSelection& selection) const {
    // Attributes in name order, as the document writer puts them.
    out += QLatin1String("<Device");
    if (DevMgrID != 0)
        out += QLatin1String(" DevMgrID=\"") + QString::number(DevMgrID) + QLatin1Char('"');
    out += QLatin1String(" ID=\"") + QString::number(LDID) + QLatin1String("\">");
    for (const auto& [name, value] : fields()) {
        if (selection.selects(name))
            writeTextElement(out, name, value);
    }
    if (!properties.empty()) {
        QString consumables;
        for (const auto& [id, property] : properties) {
            if (selection.selects(property->name))
                property->writeXml(consumables);
        }
        // With every property filtered out this gives a self-closing Consumables element, matching
        // the empty element toXml appends.
        writeTextElement(out, QLatin1String("Consumables"), {}, consumables);
    }
    out += QLatin1String("</Device>");
}

void CLocalDeviceInfo::fromXml(const DOMElement* element) {
    // The IDs are taken only from a Device element, in any letter case. Other elements leave LDID
    // and DevMgrID as they were.
    if (toQString(element->getTagName()).toLower() == QLatin1String("device")) {
        LDID = toUInt32(toQString(element->getAttribute(XStr("ID"))));
        DevMgrID = toUInt32(toQString(element->getAttribute(XStr("DevMgrID"))));
    }
    QMap<QString, QString> children;
    for (const DOMElement* child = element->getFirstElementChild(); child;
         child = child->getNextElementSibling())
        children[toQString(child->getTagName())] = firstText(child);
    // An absent child resets its field to an empty string, so reading replaces the whole device
    // rather than merging into it.
    Name = children.value(QStringLiteral("Name"));
    Port = children.value(QStringLiteral("Port"));
    HostName = children.value(QStringLiteral("HostName"));
    IP = children.value(QStringLiteral("IP"));
    WindowsName = children.value(QStringLiteral("WindowsName"));
    // "true" in any case sets the flag; any other value, or no element at all, clears it.
    hasVtxProvider =
        children.value(QStringLiteral("VtxWmiProv")).toLower() == QLatin1String("true");
    status = DeviceStatus::fromWord(children.value(QStringLiteral("State")));
    Tooltip = children.value(QStringLiteral("Tooltip"));

    properties.clear();
    if (const DOMElement* consumables = firstDescendant(element, "Consumables")) {
        for (const DOMElement* child = consumables->getFirstElementChild(); child;
             child = child->getNextElementSibling()) {
            auto property = std::make_shared<CTablePropertyInfo>();
            property->fromXml(child);
            // Properties without an ID are dropped, and a later property with the same ID replaces
            // an earlier one.
            if (property->id >= 0)
                properties[property->id] = property;
        }
    }
}

bool CLocalDeviceInfo::matches(const DeviceCriteria& criteria) const {
    const std::pair<const char*, QString> fields[] = {
        {"HostName", HostName},
        {"IP", IP},
        {"Name", Name},
        {"Port", Port},
        {"State", DeviceStatus::word(status)},
        {"WindowsName", WindowsName},
    };
    for (const auto& [name, value] : fields) {
        auto it = criteria.constFind(QLatin1String(name));
        // A field is tested only when the criteria name it. The comparison is exact and
        // case-sensitive, and State is compared as its status word.
        if (it != criteria.constEnd() && *it != value)
            return false;
    }
    auto vtx = criteria.constFind(QStringLiteral("VtxWmiProv"));
    // A VtxWmiProv criterion rejects only a device without the provider, and only when the wanted
    // value is not "false".
    if (vtx != criteria.constEnd() && !hasVtxProvider && *vtx != QLatin1String("false"))
        return false;
    for (const auto& [id, property] : properties) {
        auto it = criteria.constFind(property->name);
        if (it != criteria.constEnd() && *it != property->name)
            return false;
    }
    return true;
}

QString MatchKey(const CLocalDeviceInfo& device) {
    // For example, IP " ABC " and name "Lab" give "abc|lab".
    return device.IP.trimmed().toLower() + QLatin1Char('|') + device.Name.trimmed().toLower();
}

CLocalDevice::CLocalDevice(const CLocalDeviceInfo& info) : CLocalDeviceInfo(info) {
    Tooltip.clear();
}
