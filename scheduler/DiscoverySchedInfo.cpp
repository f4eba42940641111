/*
 * Converts a discovery's parameters to and from a Xerces DOM "Discovery" element and maps interval
 * names to the scheduler's interval types. write() emits child elements for the optional parts
 * only when their use flags are set. read() derives those flags again from whether the matching
 * child texts are non-empty. Times travel as Unix seconds through the ScheduleItem conversions,
 * and the ID is an attribute.
 */
#include "scheduler/DiscoverySchedInfo.h"

#include "messaging/Xml.h"
#include "scheduler/ScheduleItem.h"

#include <array>
#include <utility>
#include <xercesc/dom/DOM.hpp>

using namespace xercesc;
using TAVO::xml::XStr;

namespace {

// Listed in enum order, so the entry at index OccurOnce (0) is I_ONCE, which intervalName falls
// back to.
const std::array<std::pair<QString, quint32>, 5> IntervalNames = {{
    {QStringLiteral("I_ONCE"), OccurOnce},
    {QStringLiteral("I_HOUR"), OccurHourly},
    {QStringLiteral("I_DAY"), OccurDaily},
    {QStringLiteral("I_WEEK"), OccurWeekly},
    {QStringLiteral("I_MONTH"), OccurMonthly},
}};

void appendChild(DOMElement* parent, const QString& name, const QString& text) {
    DOMDocument* document = parent->getOwnerDocument();
    DOMElement* element = document->createElement(XStr(name));
    // An empty text gives an element with no text node, which firstText reads back as an empty
    // string.
    if (!text.isEmpty())
        element->appendChild(document->createTextNode(XStr(text)));
    parent->appendChild(element);
}

// The first text node of the first element called `name` below `element`.
QString firstText(const DOMElement* element, const QString& name) {
    // getElementsByTagName looks at every depth, so a same-named element nested deeper still
    // matches if it comes first in document order.
    const DOMNodeList* list = element->getElementsByTagName(XStr(name));
    if (!list || list->getLength() == 0)
        return {};
    for (const DOMNode* child = list->item(0)->getFirstChild(); child;
         child = child->getNextSibling()) {
        // Only a direct text child counts; in <A><B/>x</A> the result is "x".
        if (child->getNodeType() == DOMNode::TEXT_NODE)
            return TAVO::xml::toQString(child->getNodeValue());
    }
    return {};
}

quint32 unsignedOr(const QString& text, quint32 fallback) {
    bool ok = false;
    const quint32 value = text.toUInt(&ok);
    // Negative, non-numeric or out-of-range text fails toUInt and yields the fallback.
    return ok ? value : fallback;
}

QDateTime optionalTime(const QString& text) {
    // Empty text means no time; non-numeric text becomes 0 and so the epoch, because fromUnixTime
    // does not treat 0 as none.
    return text.isEmpty() ? QDateTime() : fromUnixTime(unsignedOr(text, 0));
}

} // namespace

quint32 CDiscoverySchedInfo::intervalType(const QString& interval) {
    for (const auto& [name, type] : IntervalNames) {
        if (name == interval)
            return type;
    }
    // Unknown or empty names become OccurOnce.
    return OccurOnce;
}

QString CDiscoverySchedInfo::intervalName(quint32 intervalType) {
    for (const auto& [name, type] : IntervalNames) {
        if (type == intervalType)
            return name;
    }
    return IntervalNames[OccurOnce].first;
}

DOMElement* CDiscoverySchedInfo::write(DOMElement* parent) const {
    DOMElement* element = parent->getOwnerDocument()->createElement(XStr("Discovery"));
    parent->appendChild(element);
    // ID is written as a signed number, so the default appears as "-1".
    element->setAttribute(XStr("ID"), XStr(QString::number(ID)));
    if (StartTime.isValid())
        appendChild(element, QStringLiteral("StartTime"), QString::number(toUnixTime(StartTime)));
    if (NextTime.isValid())
        appendChild(element, QStringLiteral("NextTime"), QString::number(toUnixTime(NextTime)));
    // Interval and Frequency are always written, even when empty or zero.
    appendChild(element, QStringLiteral("Interval"), Interval);
    appendChild(element, QStringLiteral("Frequency"), QString::number(Frequency));
    if (useDomain)
        appendChild(element, QStringLiteral("Domain"), Domain);
    if (useIPRange) {
        appendChild(element, QStringLiteral("IPStart"), IPStart.toString());
        appendChild(element, QStringLiteral("IPFinish"), IPFinish.toString());
        appendChild(element, QStringLiteral("IPType"), IPType);
    }
    if (useLDAP) {
        appendChild(element, QStringLiteral("LDAPDomain"), LDAPDomain);
        appendChild(element, QStringLiteral("LDAPPort"), QString::number(LDAPPort));
    }
    if (useHost)
        appendChild(element, QStringLiteral("Host"), Host);
    return element;
}

void CDiscoverySchedInfo::read(const DOMElement* element) {
    // The comparison ignores case, so "discovery" is accepted too; any other element leaves every
    // field unchanged.
    if (TAVO::xml::toQString(element->getTagName()).toUpper() != QLatin1String("DISCOVERY"))
        return;
    const XStr idName("ID");
    // An absent attribute gives -1; a present one that is not an unsigned number gives
    // quint32(-1), which converts to -1 as well, as does the text "-1".
    ID = element->hasAttribute(idName)
             ? qint32(unsignedOr(TAVO::xml::toQString(element->getAttribute(idName)), quint32(-1)))
             : -1;
    StartTime = optionalTime(firstText(element, QStringLiteral("StartTime")));
    NextTime = optionalTime(firstText(element, QStringLiteral("NextTime")));
    Interval = firstText(element, QStringLiteral("Interval"));
    Frequency = unsignedOr(firstText(element, QStringLiteral("Frequency")), 0);
    Domain = firstText(element, QStringLiteral("Domain"));
    useDomain = !Domain.isEmpty();
    const QString ipStart = firstText(element, QStringLiteral("IPStart"));
    useIPRange = !ipStart.isEmpty();
    // The range flag follows IPStart alone; IPStart and IPFinish keep their previous addresses
    // when their texts are empty.
    if (useIPRange)
        IPStart.setAddress(ipStart);
    const QString ipFinish = firstText(element, QStringLiteral("IPFinish"));
    if (!ipFinish.isEmpty())
        IPFinish.setAddress(ipFinish);
    IPType = firstText(element, QStringLiteral("IPType"));
    // A missing IPType falls back to IPv4.
    if (IPType.isEmpty())
        IPType = CDiscoverySchedInfo::DefaultIPType;
    LDAPDomain = firstText(element, QStringLiteral("LDAPDomain"));
    // A missing or invalid port gives 389.
    LDAPPort = unsignedOr(firstText(element, QStringLiteral("LDAPPort")), DefaultLDAPPort);
    useLDAP = !LDAPDomain.isEmpty();
    Host = firstText(element, QStringLiteral("Host"));
    useHost = !Host.isEmpty();
}
