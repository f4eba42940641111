/*
 * Converts the scheduler's request and response packets to and from XML with the Xerces DOM. Each
 * fromXml lets the base packet parse the bytes first, then reads its own fields from that document
 * and fills defaults for missing or malformed text. Each toXml builds a new document, appends its
 * fields and lets the base class serialise it. Commands and tags go out as CDATA sections, and the
 * events response writes one ScheduleItem element per item, repeating the service name inside
 * each.
 */
#include "scheduler/SchedulerCommands.h"

#include "messaging/Xml.h"

#include <QStringList>
#include <xercesc/dom/DOM.hpp>

using namespace xercesc;
using TAVO::xml::XStr;

namespace {

// Matched case-insensitively when reading, so "all" or "ALL" also selects every entry, but always
// written back as "All".
const QString AllIds = QStringLiteral("All");

QString booleanText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// Unsigned decimal; anything that is not one reads as 0.
quint32 unsignedValue(const QString& text) {
    bool ok = false;
    const quint32 value = text.toUInt(&ok);
    return ok ? value : 0;
}

QString unixTimeText(const QDateTime& time) {
    return QString::number(toUnixTime(time));
}

// The element is made by the parent's own document, since DOM nodes can only be appended within
// the document that created them.
DOMElement* appendElement(DOMElement* parent, const QString& name, const QString& text) {
    DOMDocument* document = parent->getOwnerDocument();
    DOMElement* element = document->createElement(XStr(name));
    element->appendChild(document->createTextNode(XStr(text)));
    parent->appendChild(element);
    return element;
}

// Commands carry whole XML documents, so they travel as CDATA rather than escaped text. A
// document that itself holds CDATA contains "]]>", which no section may: the text is cut after
// each "]]" into sections of its own, since the serialiser's own splitting drops the marker.
void appendCData(DOMElement* parent, const QString& name, const QString& text) {
    static const QString End = QStringLiteral("]]>");
    DOMDocument* document = parent->getOwnerDocument();
    DOMElement* element = document->createElement(XStr(name));
    qsizetype from = 0;
    // Example: "a]]>b" finds the marker at 1, emits the section "a]]" (from 0, length 1 + 2 - 0 =
    // 3), sets from to 3 and finishes with ">b", so a reader joining the sections gets the
    // original text.
    for (qsizetype end = text.indexOf(End); end >= 0; end = text.indexOf(End, from)) {
        element->appendChild(document->createCDATASection(XStr(text.mid(from, end + 2 - from))));
        from = end + 2;
    }
    // The remainder always becomes a last section, so an empty text still yields one empty CDATA
    // child.
    element->appendChild(document->createCDATASection(XStr(text.mid(from))));
    parent->appendChild(element);
}

// Text of the one child element called `name`; empty when there is none or several.
QString childText(const DOMElement* parent, const QString& name) {
    // getElementsByTagName searches every descendant, not only direct children, so a deeper
    // element with that name also counts.
    const DOMNodeList* list = parent->getElementsByTagName(XStr(name));
    if (!list || list->getLength() != 1)
        return {};
    return TAVO::xml::textContent(list->item(0));
}

} // namespace

void CmdSchRegisterRequest::fromXml(const QByteArray& bytes) {
    RequestPacket::fromXml(bytes);
    ServiceName = elementText(QStringLiteral("ServiceName"));
    StartTime = fromUnixTime(unsignedValue(elementText(QStringLiteral("StartTime"))));
    IntervalType = intervalTypeFromName(elementText(QStringLiteral("IntervalType")));
    bool ok = false;
    // Zero, negative and non-numeric values all become 1: "0" and "x" give 1, "3" stays 3.
    const int value = elementText(QStringLiteral("IntervalValue")).toInt(&ok);
    IntervalValue = ok && value >= 1 ? quint32(value) : 1;
    // Case-insensitive, so "true", "TRUE" and "True" all set Permanent; any other text, or none,
    // clears it.
    Permanent = elementText(QStringLiteral("Permanent")).toUpper() == QLatin1String("TRUE");
    StopTime = optionalFromUnixTime(unsignedValue(elementText(QStringLiteral("StopTime"))));
    CommandToSend = elementText(QStringLiteral("CommandToSend"));
    Tag = elementText(QStringLiteral("Tag"));
    // Absent or empty text gives -1, a new entry; any other text goes through unsignedValue, so
    // "abc" gives 0 and names id 0 instead.
    const QString id = elementText(QStringLiteral("ScheduleID"));
    ScheduleID = id.isEmpty() ? -1 : qint32(unsignedValue(id));
}

void CmdSchRegisterRequest::toXml(QByteArray& out) {
    createDocument();
    addElement(QStringLiteral("ServiceName"), ServiceName);
    addElement(QStringLiteral("StartTime"), unixTimeText(StartTime));
    addElement(QStringLiteral("IntervalType"), intervalTypeName(IntervalType));
    addElement(QStringLiteral("IntervalValue"), QString::number(IntervalValue));
    addElement(QStringLiteral("Permanent"), booleanText(Permanent));
    addElement(QStringLiteral("StopTime"), unixTimeText(StopTime));
    appendCData(root(), QStringLiteral("CommandToSend"), CommandToSend);
    // Tag is left out when empty; ScheduleID is written only when not negative, and its absence
    // reads back as -1.
    if (!Tag.isEmpty())
        appendCData(root(), QStringLiteral("Tag"), Tag);
    if (ScheduleID >= 0)
        addElement(QStringLiteral("ScheduleID"), QString::number(ScheduleID));
    RequestPacket::toXml(out);
}

ScheduleItem CmdSchRegisterRequest::item() const {
    ScheduleItem item;
    item.StartTime = StartTime;
    item.StopTime = StopTime;
    item.CommandToSend = CommandToSend;
    item.IntervalType = IntervalType;
    item.IntervalValue = IntervalValue;
    item.Permanent = Permanent;
    item.Tag = Tag;
    item.ScheduleID = ScheduleID;
    return item;
}

void CmdSchRegisterResponse::fromXml(const QByteArray& bytes) {
    ResponsePacket::fromXml(bytes);
    // A missing or non-numeric ScheduleID reads as 0 here, not -1.
    ScheduleID = elementText(QStringLiteral("ScheduleID")).toInt();
}

void CmdSchRegisterResponse::toXml(QByteArray& out) {
    createDocument();
    addElement(QStringLiteral("ScheduleID"), QString::number(ScheduleID));
    ResponsePacket::toXml(out);
}

void CmdSchIdListRequest::fromXml(const QByteArray& bytes) {
    RequestPacket::fromXml(bytes);
    ServiceName = elementText(QStringLiteral("ServiceName"));
    const QString ids = elementText(QStringLiteral("ScheduleID"));
    ScheduleIDs.clear();
    All = ids.toUpper() == AllIds.toUpper();
    if (All)
        return;
    // Empty pieces are skipped and the rest trimmed before toInt: "1, 2,,3" gives 1, 2, 3, and "x"
    // gives 0.
    for (const QString& part : ids.split(QLatin1Char(','), Qt::SkipEmptyParts))
        ScheduleIDs.append(part.trimmed().toInt());
}

void CmdSchIdListRequest::toXml(QByteArray& out) {
    createDocument();
    addElement(QStringLiteral("ServiceName"), ServiceName);
    QStringList ids;
    for (qint32 id : ScheduleIDs)
        ids.append(QString::number(id));
    addElement(QStringLiteral("ScheduleID"), All ? AllIds : ids.join(QLatin1Char(',')));
    RequestPacket::toXml(out);
}

void CmdSchGetEventsInfoResponse::fromXml(const QByteArray& bytes) {
    ResponsePacket::fromXml(bytes);
    items.clear();
    DOMNodeList* list = root()->getElementsByTagName(XStr("ScheduleItem"));
    for (XMLSize_t i = 0; i < list->getLength(); ++i) {
        const auto* element = static_cast<const DOMElement*>(list->item(i));
        ScheduleItem item;
        item.CommandToSend = childText(element, QStringLiteral("CommandToSend"));
        item.Tag = childText(element, QStringLiteral("Tag"));
        item.IntervalType =
            intervalTypeFromName(childText(element, QStringLiteral("IntervalType")));
        item.IntervalValue = unsignedValue(childText(element, QStringLiteral("IntervalValue")));
        item.NextTime =
            optionalFromUnixTime(unsignedValue(childText(element, QStringLiteral("NextTime"))));
        // Exact match only, so "true" reads as not permanent here, unlike in the register request.
        item.Permanent = childText(element, QStringLiteral("Permanent")) == QLatin1String("True");
        item.ScheduleID = childText(element, QStringLiteral("ScheduleID")).toInt();
        item.StartTime =
            optionalFromUnixTime(unsignedValue(childText(element, QStringLiteral("StartTime"))));
        item.StopTime =
            optionalFromUnixTime(unsignedValue(childText(element, QStringLiteral("StopTime"))));
        // The response keeps one ServiceName, so each element overwrites it and the last one wins;
        // with no items it keeps its earlier value.
        ServiceName = childText(element, QStringLiteral("ServiceName"));
        // Keyed by the parsed ScheduleID, so a later element with the same id replaces an earlier
        // one.
        items[item.ScheduleID] = item;
    }
}

void CmdSchGetEventsInfoResponse::toXml(QByteArray& out) {
    createDocument();
    for (const auto& [id, item] : items) {
        DOMElement* element = document()->createElement(XStr("ScheduleItem"));
        root()->appendChild(element);
        appendCData(element, QStringLiteral("CommandToSend"), item.CommandToSend);
        if (!item.Tag.isEmpty())
            appendCData(element, QStringLiteral("Tag"), item.Tag);
        appendElement(element, QStringLiteral("IntervalType"), intervalTypeName(item.IntervalType));
        appendElement(element, QStringLiteral("IntervalValue"),
                      QString::number(item.IntervalValue));
        appendElement(element, QStringLiteral("NextTime"), unixTimeText(item.NextTime));
        appendElement(element, QStringLiteral("Permanent"), booleanText(item.Permanent));
        // The id comes from the map key, not item.ScheduleID, so the key is what a reader sees.
        appendElement(element, QStringLiteral("ScheduleID"), QString::number(id));
        appendElement(element, QStringLiteral("ServiceName"), ServiceName);
        appendElement(element, QStringLiteral("StartTime"), unixTimeText(item.StartTime));
        appendElement(element, QStringLiteral("StopTime"), unixTimeText(item.StopTime));
    }
    ResponsePacket::toXml(out);
}
