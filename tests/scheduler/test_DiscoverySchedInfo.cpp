/*
 * Tests how CDiscoverySchedInfo reads a Discovery element, writes one, and maps interval names to
 * scheduler occurrence types. Documents go through parsed, which releases them when the holder
 * goes out of scope. writtenUnder builds an RMXRequest document, lets the record write its element
 * under the root and returns the serialized text from the root tag on. Reading fills in defaults
 * for absent or unreadable values, and writing emits optional parts only when their use flag is
 * set. An element that was written and read back restores the same fields and flags.
 */
#include "messaging/Xml.h"
#include "scheduler/DiscoverySchedInfo.h"
#include "scheduler/ScheduleItem.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>
#include <memory>
#include <xercesc/dom/DOM.hpp>

namespace {

using Document = std::unique_ptr<xercesc::DOMDocument, void (*)(xercesc::DOMDocument*)>;

// Documents from the parser are released through the DOM, so the deleter calls release instead of
// delete.
Document parsed(const QString& xml) {
    return Document(TAVO::xml::parse(xml.toUtf8()), [](xercesc::DOMDocument* d) { d->release(); });
}

CDiscoverySchedInfo readFrom(const QString& element) {
    const Document document = parsed(element);
    CDiscoverySchedInfo info;
    info.read(document->getDocumentElement());
    return info;
}

QString writtenUnder(const CDiscoverySchedInfo& info) {
    Document document(TAVO::xml::createDocument(QStringLiteral("RMXRequest")),
                      [](xercesc::DOMDocument* d) { d->release(); });
    info.write(document->getDocumentElement());
    // serializeUtf16 yields UTF-16 bytes, hence the char16_t view and half the byte count as the
    // length.
    const QByteArray bytes = TAVO::xml::serializeUtf16(document.get());
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    // Cutting at the root tag drops whatever the serializer puts before the root, such as an XML
    // declaration.
    return text.mid(text.indexOf(QLatin1String("<RMXRequest>")));
}

} // namespace

TEST(DiscoverySchedInfo, ReadsDefaultsForWhatIsMissing) {
    struct Case {
        const char* name;
        QString element;
        qint32 id;
        quint32 ldapPort;
        bool useLDAP;
        bool useIPRange;
    };
    // The cases spell the element Discovery, discovery and DISCOVERY, so the name is matched
    // without regard to case. A non-numeric ID gives -1 and a non-numeric port gives 389. useLDAP
    // and useIPRange are set only by the presence of LDAPDomain or IPStart. 4294967294 is 2^32 -
    // 2, which wraps to -2 when read into the signed 32-bit ID.
    const Case cases[] = {
        {"no ID attribute", "<Discovery/>", -1, 389, false, false},
        {"LDAP without port", "<Discovery ID=\"3\"><LDAPDomain>corp</LDAPDomain></Discovery>", 3,
         389, true, false},
        {"LDAP on 636",
         "<Discovery ID=\"3\"><LDAPDomain>corp</LDAPDomain>"
         "<LDAPPort>636</LDAPPort></Discovery>",
         3, 636, true, false},
        {"unreadable port and ID", "<discovery ID=\"x\"><LDAPPort>ldaps</LDAPPort></discovery>", -1,
         389, false, false},
        {"unsigned form of -2",
         "<DISCOVERY ID=\"4294967294\"><IPStart>10.0.0.1</IPStart>"
         "</DISCOVERY>",
         -2, 389, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CDiscoverySchedInfo info = readFrom(c.element);
        EXPECT_EQ(info.ID, c.id);
        EXPECT_EQ(info.LDAPPort, c.ldapPort);
        EXPECT_EQ(info.useLDAP, c.useLDAP);
        EXPECT_EQ(info.useIPRange, c.useIPRange);
        // IPType and StartTime have the same expected values in every case because none of the
        // elements sets them.
        EXPECT_EQ(info.IPType, "IPv4");
        EXPECT_FALSE(info.StartTime.isValid());
    }
}

TEST(DiscoverySchedInfo, AnElementOfAnotherNameLeavesTheRecordAlone) {
    CDiscoverySchedInfo info;
    info.Host = QStringLiteral("keep");
    info.ID = 9;
    // Discover is not Discovery in any letter case, so read must return without touching the
    // fields set before it.
    const Document document =
        parsed(QStringLiteral("<Discover ID=\"1\"><Host>x</Host></Discover>"));
    info.read(document->getDocumentElement());
    EXPECT_EQ(info.Host, "keep");
    EXPECT_EQ(info.ID, 9);
}

TEST(DiscoverySchedInfo, WritesOnlyWhatItsFlagsSelectAndReadsItBack) {
    CDiscoverySchedInfo bare;
    bare.ID = 2;
    bare.Interval = QStringLiteral("I_DAY");
    bare.Domain = QStringLiteral("ignored without its flag");
    // Domain has a value but useDomain is false, so it is left out, and the invalid times are left
    // out too. Interval and Frequency are written even when they are empty or 0.
    EXPECT_EQ(writtenUnder(bare), "<RMXRequest><Discovery ID=\"2\"><Interval>I_DAY</Interval>"
                                  "<Frequency>0</Frequency></Discovery></RMXRequest>");

    CDiscoverySchedInfo full;
    full.ID = 5;
    full.StartTime = QDateTime::fromSecsSinceEpoch(1767600000);
    full.NextTime = QDateTime::fromSecsSinceEpoch(1767700000);
    full.Frequency = 4;
    full.Domain = QStringLiteral("WORKGROUP");
    full.useDomain = true;
    full.IPStart = QHostAddress(QStringLiteral("fe80::1"));
    full.IPFinish = QHostAddress(QStringLiteral("fe80::9"));
    full.IPType = QStringLiteral("IPv6");
    full.useIPRange = true;
    full.LDAPDomain = QStringLiteral("corp.example");
    full.LDAPPort = 636;
    full.useLDAP = true;
    full.Host = QStringLiteral("pc-1");
    full.useHost = true;
    // Times are written as seconds since the epoch, and the empty Interval is written as an empty
    // element.
    const QString xml = writtenUnder(full);
    EXPECT_EQ(xml, "<RMXRequest><Discovery ID=\"5\"><StartTime>1767600000</StartTime>"
                   "<NextTime>1767700000</NextTime><Interval/><Frequency>4</Frequency>"
                   "<Domain>WORKGROUP</Domain><IPStart>fe80::1</IPStart>"
                   "<IPFinish>fe80::9</IPFinish><IPType>IPv6</IPType>"
                   "<LDAPDomain>corp.example</LDAPDomain><LDAPPort>636</LDAPPort>"
                   "<Host>pc-1</Host></Discovery></RMXRequest>");

    const Document document = parsed(xml);
    CDiscoverySchedInfo back;
    // The written document has RMXRequest as its root, so the Discovery element is its first
    // child.
    back.read(static_cast<xercesc::DOMElement*>(document->getDocumentElement()->getFirstChild()));
    EXPECT_EQ(back.ID, full.ID);
    EXPECT_EQ(back.StartTime, full.StartTime);
    EXPECT_EQ(back.NextTime, full.NextTime);
    EXPECT_EQ(back.Frequency, full.Frequency);
    EXPECT_EQ(back.Domain, full.Domain);
    EXPECT_EQ(back.IPStart, full.IPStart);
    EXPECT_EQ(back.IPFinish, full.IPFinish);
    EXPECT_EQ(back.IPType, full.IPType);
    EXPECT_EQ(back.LDAPDomain, full.LDAPDomain);
    EXPECT_EQ(back.LDAPPort, full.LDAPPort);
    EXPECT_EQ(back.Host, full.Host);
    // The flags are not in the XML; read sets them from the elements that are present.
    EXPECT_TRUE(back.useDomain && back.useIPRange && back.useLDAP && back.useHost);
}

TEST(DiscoverySchedInfo, IntervalNamesMapToSchedulerTypesBothWays) {
    // Each pair is checked in both directions, so names and types must map one to one.
    const std::pair<QString, quint32> table[] = {
        {"I_ONCE", OccurOnce},   {"I_HOUR", OccurHourly},   {"I_DAY", OccurDaily},
        {"I_WEEK", OccurWeekly}, {"I_MONTH", OccurMonthly},
    };
    for (const auto& [name, type] : table) {
        EXPECT_EQ(CDiscoverySchedInfo::intervalType(name), type) << name.toStdString();
        EXPECT_EQ(CDiscoverySchedInfo::intervalName(type), name);
    }
    // Matching is case sensitive: a lower-case name and an empty name both fall back to OccurOnce.
    EXPECT_EQ(CDiscoverySchedInfo::intervalType(QStringLiteral("i_day")), quint32(OccurOnce));
    EXPECT_EQ(CDiscoverySchedInfo::intervalType(QString()), quint32(OccurOnce));
}
