/*
 * Unit tests of the device model's XML form, status words, filter matching and match key, with no
 * service or database. Parsed keeps a request packet alive so that elements taken from it stay
 * valid. written() serialises a device into a fresh packet and cuts the Device element out of the
 * text. sample() gives one fully filled device with one consumable.
 */
#include "devicelist/LocalDevice.h"
#include "messaging/Packet.h"
#include "messaging/Xml.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <xercesc/dom/DOM.hpp>

using namespace xercesc;

namespace {

// A device element parsed from text, kept alive with its document.
struct Parsed {
    // The packet owns the document, so pointers returned by first() are valid only while this
    // object lives.
    explicit Parsed(const QByteArray& xml) : packet(QStringLiteral("X")) { packet.fromXml(xml); }
    DOMElement* first(const char* name) const {
        return static_cast<DOMElement*>(
            packet.root()->getElementsByTagName(TAVO::xml::XStr(name))->item(0));
    }
    TAVO::RequestPacket packet;
};

QString written(const CLocalDeviceInfo& device, const FieldSelection& selection = {}) {
    TAVO::RequestPacket packet(QStringLiteral("X"));
    packet.createDocument();
    device.toXml(packet.root(), selection);
    QByteArray bytes;
    packet.toXml(bytes);
    // The bytes are read as UTF-16, two bytes per character, so size() / 2 gives the character
    // count.
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    // Keeps the text from the Device start tag up to, but not including, the closing RMXRequest
    // tag.
    return text.mid(text.indexOf(QLatin1String("<Device")))
        .chopped(QStringLiteral("</RMXRequest>").size());
}

CLocalDeviceInfo sample() {
    CLocalDeviceInfo device;
    device.LDID = 7;
    device.DevMgrID = 3;
    device.status = DeviceStatus::Idle;
    device.Name = QStringLiteral("Front desk");
    device.Port = QStringLiteral("USB001");
    device.WindowsName = QStringLiteral("Vantrex LP-200");
    device.HostName = QStringLiteral("PC1");
    device.IP = QStringLiteral("10.0.0.5");
    auto toner = std::make_shared<CTablePropertyInfo>();
    toner->id = 2;
    toner->name = QStringLiteral("Toner");
    toner->family = QStringLiteral("Consumable");
    toner->attributes = {{QStringLiteral("Level"), QStringLiteral("40")},
                         {QStringLiteral("Color"), QStringLiteral("Black")}};
    device.properties[2] = toner;
    return device;
}

} // namespace

TEST(DeviceStatus, WordsReadCaseInsensitivelyAndUnknownOtherwise) {
    // Matching ignores case; an empty or unlisted word gives Unknown.
    const std::pair<QString, int> cases[] = {
        {"", DeviceStatus::Unknown},
        {"PRTSTATUSIDLE", DeviceStatus::Idle},
        {"prtstatusError", DeviceStatus::Error},
        {"BUSY", DeviceStatus::Unknown},
        {"PRTSTATUSOTHER", DeviceStatus::Other},
    };
    for (const auto& [word, status] : cases)
        EXPECT_EQ(DeviceStatus::fromWord(word), status) << word.toStdString();
    EXPECT_EQ(DeviceStatus::word(DeviceStatus::StoppedPrinting), "PRTSTATUSSTOPPEDPRINTING");
    // Empty maps to an empty word.
    EXPECT_EQ(DeviceStatus::word(DeviceStatus::Empty), "");
}

TEST(DeviceXml, WritesChildrenInOrderAndSelectedFieldsOnly) {
    const CLocalDeviceInfo device = sample();
    // Attributes and children come out in a fixed order, and an empty Tooltip is still written.
    // Consumable attributes are sorted by name, so Color comes before Level even though sample()
    // adds Level first.
    EXPECT_EQ(written(device),
              "<Device DevMgrID=\"3\" ID=\"7\"><HostName>PC1</HostName><IP>10.0.0.5</IP>"
              "<Name>Front desk</Name><Port>USB001</Port><State>PRTSTATUSIDLE</State><Tooltip/>"
              "<WindowsName>Vantrex LP-200</WindowsName><VtxWmiProv>false</VtxWmiProv>"
              "<Consumables><Toner ID=\"2\"><SubItems><Color>Black</Color><Level>40</Level>"
              "</SubItems></Toner></Consumables></Device>");

    FieldSelection selection;
    selection.all = false;
    selection.names = {QStringLiteral("Port"), QStringLiteral("Name")};
    // With a selection, only the named fields are written, in the fixed order rather than the
    // order given. The identifiers are still written, and Consumables stays as an empty element.
    EXPECT_EQ(written(device, selection),
              "<Device DevMgrID=\"3\" ID=\"7\"><Name>Front desk</Name><Port>USB001</Port>"
              "<Consumables/></Device>");
}

TEST(DeviceXml, TextWriterMatchesTheDocumentWriter) {
    CLocalDeviceInfo device = sample();
    CLocalDeviceInfo plain = sample();
    plain.DevMgrID = 0;
    // This device has no manager ID, characters that need escaping, non-ASCII letters, and a
    // consumable with no attributes.
    plain.Name = QStringLiteral("a<b & \"c\" > 'd' Grüße");
    plain.properties.at(2)->attributes.clear();
    FieldSelection some;
    some.all = false;
    some.names = {QStringLiteral("IP"), QStringLiteral("Toner")};
    FieldSelection none;
    none.all = false;
    for (const CLocalDeviceInfo& d : {device, plain}) {
        // Each device is written with the default selection, a partial one and an empty one.
        for (const FieldSelection& selection : {FieldSelection(), some, none}) {
            QString text;
            d.writeXml(text, selection);
            // Both forms read back the same way, and for plain text they are the same bytes.
            Parsed parsed("<RMXRequest>" + text.toUtf8() + "</RMXRequest>");
            CLocalDeviceInfo back;
            back.fromXml(parsed.first("Device"));
            // A field left out of the selection reads back empty, while LDID is written whatever
            // the selection.
            EXPECT_EQ(back.Name, selection.selects("Name") ? d.Name : QString());
            EXPECT_EQ(back.LDID, d.LDID);
            // Byte-for-byte equality is required only when the name has no >; the checks above
            // still apply to every case.
            if (!d.Name.contains('>')) {
                EXPECT_EQ(text, written(d, selection));
            }
        }
    }
}

TEST(DeviceXml, RoundTripAndReadingRules) {
    const CLocalDeviceInfo original = sample();
    TAVO::RequestPacket packet(QStringLiteral("X"));
    packet.createDocument();
    original.toXml(packet.root());
    CLocalDeviceInfo read;
    read.fromXml(static_cast<DOMElement*>(
        packet.root()->getElementsByTagName(TAVO::xml::XStr("Device"))->item(0)));
    EXPECT_EQ(read.LDID, 7u);
    EXPECT_EQ(read.DevMgrID, 3u);
    EXPECT_EQ(read.Name, original.Name);
    EXPECT_EQ(read.status, DeviceStatus::Idle);
    ASSERT_EQ(read.properties.size(), 1u);
    EXPECT_EQ(read.properties.at(2)->attributes.at("Level"), "40");

    // Another element name keeps the identifiers; no State reads unknown; a consumable without
    // an ID is dropped; a later child of the same name wins.
    Parsed other("<RMXRequest><Printer ID=\"9\"><Name>a</Name><Name>b</Name><Consumables>"
                 "<Ink><SubItems><L>1</L></SubItems></Ink><Toner ID=\"4\"/></Consumables>"
                 "</Printer></RMXRequest>");
    CLocalDeviceInfo kept = sample();
    kept.fromXml(other.first("Printer"));
    EXPECT_EQ(kept.LDID, 7u);
    EXPECT_EQ(kept.Name, "b");
    EXPECT_EQ(kept.status, DeviceStatus::Unknown);
    ASSERT_EQ(kept.properties.size(), 1u);
    // Reading replaced sample()'s properties: its Toner with ID 2 is gone, and only Toner 4
    // remains.
    EXPECT_EQ(kept.properties.begin()->first, 4);

    Parsed big("<RMXRequest><DEVICE ID=\"4294967297\" DevMgrID=\"x\"/></RMXRequest>");
    CLocalDeviceInfo wrapped;
    // 4294967297 is 2^32 + 1 and would be 1 if truncated to 32 bits; reading must leave LDID at 0,
    // and the non-numeric DevMgrID must also give 0.
    wrapped.fromXml(big.first("DEVICE"));
    EXPECT_EQ(wrapped.LDID, 0u) << "an identifier beyond 32 bits must not wrap onto a device";
    EXPECT_EQ(wrapped.DevMgrID, 0u);
}

TEST(DeviceCriteria, ConditionsAreExactWithTheProviderRule) {
    CLocalDeviceInfo withProvider = sample();
    withProvider.hasVtxProvider = true;
    const CLocalDeviceInfo without = sample();
    struct Case {
        DeviceCriteria criteria;
        bool withProvider;
        bool without;
    };
    // Empty criteria match everything. VtxWmiProv false matches both devices, while true matches
    // only the one with the provider. Values compare exactly, so a change of case or a trailing
    // space fails. A consumable criterion matches the property's name, not an attribute value such
    // as 40.
    const Case cases[] = {
        {{}, true, true},
        {{{"VtxWmiProv", "false"}}, true, true},
        {{{"VtxWmiProv", "true"}}, true, false},
        {{{"Name", "Front desk"}, {"State", "PRTSTATUSIDLE"}}, true, true},
        {{{"Name", "front desk"}}, false, false},
        {{{"IP", "10.0.0.5 "}}, false, false},
        {{{"Toner", "Toner"}}, true, true},
        {{{"Toner", "40"}}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withProvider.matches(c.criteria), c.withProvider);
        EXPECT_EQ(without.matches(c.criteria), c.without);
    }
}

TEST(MatchKey, AddressAndNameTrimmedAndLowerCased) {
    CLocalDeviceInfo a = sample();
    CLocalDeviceInfo b = sample();
    b.IP = QStringLiteral(" 10.0.0.5\t");
    b.Name = QStringLiteral("FRONT DESK ");
    // The IP is trimmed of tabs and spaces, and the name is trimmed and compared without case.
    EXPECT_EQ(MatchKey(a), MatchKey(b));
    b.IP = QStringLiteral("10.0.0.6");
    EXPECT_NE(MatchKey(a), MatchKey(b));
}
