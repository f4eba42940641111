/*
 * Unit tests for the request and response envelope. By default packets serialize as UTF-16
 * little-endian, with a UTF-16 declaration and no line breaks. Responses can be read from UTF-8 or
 * UTF-16. A named element is found only when the name occurs exactly once, nested occurrences
 * included. Input that is not XML raises xml::ParseError, and request-only or response-only calls
 * throw on the other kind of packet. The upload messages are checked for base64 round trips of
 * their data and file name.
 */
#include "messaging/Commands/UploadMessages.h"
#include "messaging/Packet.h"
#include "messaging/Xml.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace TAVO;

namespace {

// Writes each UTF-16 code unit low byte first, so expected wire bytes can be written as plain
// strings. For example, 'A' (0x0041) becomes the bytes 0x41, 0x00.
QByteArray utf16le(const QString& text) {
    QByteArray out;
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xff));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// Every UTF-16 packet starts with this declaration. The response test also reuses it to build
// UTF-16 input.
const QString Declaration =
    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>");

// Calls createDocument before adding its elements, then lets the base toXml write the whole
// document.
class FieldRequest : public RequestPacket {
public:
    FieldRequest() : RequestPacket(QStringLiteral("LPTest")) {}
    void toXml(QByteArray& out) override {
        createDocument();
        // The third argument becomes the ID attribute. In the text, < and & are escaped while
        // double quotes are kept as they are.
        addElement(QStringLiteral("Name"), QStringLiteral("a<b & \"c\""), QStringLiteral("7"));
        // A null QString still produces an open and close tag pair, not a self-closing element.
        addElement(QStringLiteral("Empty"), QString());
        RequestPacket::toXml(out);
    }
};

} // namespace

TEST(Envelope, RequestWireBytesAreUtf16LeWithoutLineBreaks) {
    RequestPacket bare(QStringLiteral("LPGetLocalPrintersList"));
    QByteArray bytes;
    // A request with no elements is written as a self-closing root with only the command
    // attribute.
    bare.toXml(bytes);
    EXPECT_EQ(bytes, utf16le(Declaration +
                             QStringLiteral("<RMXRequest command=\"LPGetLocalPrintersList\"/>")));

    FieldRequest request;
    request.toXml(bytes);
    EXPECT_EQ(bytes, utf16le(Declaration + QStringLiteral("<RMXRequest command=\"LPTest\">"
                                                          "<Name ID=\"7\">a&lt;b &amp; \"c\"</Name>"
                                                          "<Empty></Empty></RMXRequest>")));
}

TEST(Envelope, ResponseDefaultsAndWireForm) {
    // Without explicit details, result 0 reads OK and a nonzero result such as 7 reads Fail.
    EXPECT_EQ(ResponsePacket(0).details(), "OK");
    EXPECT_EQ(ResponsePacket(7).details(), "Fail");
    ResponsePacket response(-3, QStringLiteral("Nope"));
    QByteArray bytes;
    response.toXml(bytes);
    EXPECT_EQ(bytes,
              utf16le(Declaration + QStringLiteral("<RMXResponse><Result>-3</Result>"
                                                   "<Details>Nope</Details></RMXResponse>")));
}

TEST(Envelope, ResponsesReadFromUtf8AndUtf16) {
    struct Case {
        QByteArray bytes;
        int result;
        QString details;
    };
    const QString body =
        QStringLiteral("<RMXResponse><Result>12</Result><Details>Grüße</Details></RMXResponse>");
    // Cases: UTF-8 with a declaration, and UTF-16 bytes. A missing Result reads as 0, and a
    // non-numeric Result reads as 0 with empty details. A Result that occurs twice, once nested,
    // counts as none. The last case uses the bytes of emptyResponseBytes.
    const Case cases[] = {
        {("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body).toUtf8(), 12, "Grüße"},
        {utf16le(Declaration + body), 12, "Grüße"},
        {"<RMXResponse><Details>x</Details></RMXResponse>", 0, "x"},
        {"<RMXResponse><Result>abc</Result></RMXResponse>", 0, ""},
        {"<RMXResponse><Result>4</Result><X><Result>5</Result></X></RMXResponse>", 0, ""},
        {emptyResponseBytes(), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        ResponsePacket response;
        response.fromXml(c.bytes);
        EXPECT_EQ(response.result(), c.result);
        EXPECT_EQ(response.details(), c.details);
    }
}

TEST(Envelope, ElementLookupsNeedExactlyOneElement) {
    RequestPacket request(QStringLiteral("X"));
    // B occurs once directly and once inside C, so its lookup returns empty. D has no ID
    // attribute, so its id is empty.
    request.fromXml("<RMXRequest command=\"X\"><A ID=\"5\">one</A><B>1</B><C><B>2</B></C>"
                    "<D>no id</D></RMXRequest>");
    EXPECT_EQ(request.elementText("A"), "one");
    EXPECT_EQ(request.elementId("A"), "5");
    EXPECT_EQ(request.elementText("B"), "");
    EXPECT_EQ(request.elementId("D"), "");
    EXPECT_EQ(request.elementText("Missing"), "");
}

TEST(Envelope, BytesThatAreNotXmlThrowTheParsersError) {
    // Empty input, plain text, mismatched tags and a four-byte sequence must all throw
    // xml::ParseError.
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("not xml"), QByteArray("<RMXRequest><A></RMXRequest>"),
          QByteArray("\xff\xfe<\x00", 4)}) {
        RequestPacket request(QStringLiteral("X"));
        EXPECT_THROW(request.fromXml(bad), xml::ParseError) << bad.toStdString();
    }
}

TEST(Envelope, ExternalEntitiesAreNeverLoaded) {
    RequestPacket request(QStringLiteral("X"));
    const QByteArray hostile = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM "
                               "\"file:///etc/passwd\">]><RMXRequest command=\"X\"><A>&x;</A>"
                               "</RMXRequest>";
    // Either outcome passes: the parser may refuse the DOCTYPE by throwing, or parse it. In the
    // second case the element must not hold text from the referenced file.
    try {
        request.fromXml(hostile);
        EXPECT_FALSE(request.elementText("A").contains("root"));
    } catch (const xml::ParseError&) {
    }
}

TEST(Envelope, RequestAndResponseOperationsAreNotInterchangeable) {
    RequestPacket request(QStringLiteral("X"));
    // result and setResult belong to responses and command belongs to requests. Calling one on the
    // other kind of packet throws WrongPacketFormat.
    EXPECT_THROW(request.result(), WrongPacketFormat);
    EXPECT_THROW(request.setResult(1, "x"), WrongPacketFormat);
    ResponsePacket response;
    EXPECT_THROW(response.command(), WrongPacketFormat);
}

TEST(UploadMessages, Base64RoundTrip) {
    struct Case {
        QByteArray data;
        QString base64;
    };
    // Empty data gives empty base64, and one byte is padded to four characters. Six bytes,
    // including a zero byte, 0xff, a comma and quotes, encode to eight characters without padding.
    const Case cases[] = {{"", ""}, {"a", "YQ=="}, {QByteArray("\x00\xff,\"q\"", 6), "AP8sInEi"}};
    for (const Case& c : cases) {
        CmdWebUploadTemporaryFileRequest request;
        // The file name holds a comma and quotes to check that it survives as an attribute value.
        request.fileName = QStringLiteral("list, \"new\".csv");
        request.data = c.data;
        QByteArray bytes;
        request.toXml(bytes);
        // The UTF-16 bytes are turned back into text so the base64 can be found just before the
        // closing Data tag.
        EXPECT_TRUE(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()),
                                       bytes.size() / 2)
                        .contains(QStringLiteral(">%1</Data>").arg(c.base64)));
        CmdWebUploadTemporaryFileRequest back;
        back.fromXml(bytes);
        EXPECT_EQ(back.fileName, request.fileName);
        EXPECT_EQ(back.data, c.data);
    }

    CmdWebUploadTemporaryFileResponse response(0);
    response.path = QStringLiteral("/tmp/x.csv");
    QByteArray bytes;
    response.toXml(bytes);
    CmdWebUploadTemporaryFileResponse read;
    read.fromXml(bytes);
    EXPECT_EQ(read.result(), 0);
    EXPECT_EQ(read.path, "/tmp/x.csv");
}

TEST(UploadMessages, TwoDataElementsReadAsNoFile) {
    CmdWebUploadTemporaryFileRequest request;
    // With Data present twice, no single element is found, so both the file name and the data stay
    // empty.
    request.fromXml(
        "<RMXRequest command=\"WEBUploadTemporaryFile\"><Data filename=\"a\">YQ==</Data>"
        "<Data filename=\"b\">YQ==</Data></RMXRequest>");
    EXPECT_TRUE(request.fileName.isEmpty());
    EXPECT_TRUE(request.data.isEmpty());
}
