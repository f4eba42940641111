/*
 * Unit tests for the wire form of naming and management messages. They serialize as UTF-8 with a
 * declaration and one element per line, round-trip through fromXml, and throw WrongPacketFormat
 * when a document's shape differs from what the message expects.
 */
#include "messaging/Commands/ManagementMessages.h"
#include "messaging/Commands/NamingMessages.h"

#include <gtest/gtest.h>

using namespace TAVO;

TEST(NamingMessages, RegistrationWireForm) {
    NSRegisterServiceRequest request;
    request.data.URL = QStringLiteral("http://localhost:5000/");
    QByteArray bytes;
    request.toXml(bytes);
    // With an empty method list, only the URL element is written.
    EXPECT_EQ(bytes, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<RMXRequest command=\"NSRegisterService\">\n"
                     "<URL>http://localhost:5000/</URL>\n"
                     "</RMXRequest>\n");

    // Method entries keep their order through the round trip, so index 1 is the second one set.
    request.data.method = {{"LPA"}, {"MGMTCloseApplication"}};
    request.toXml(bytes);
    NSRegisterServiceRequest back;
    back.fromXml(bytes);
    EXPECT_EQ(back.command(), "NSRegisterService");
    EXPECT_EQ(back.data.URL, "http://localhost:5000/");
    ASSERT_EQ(back.data.method.size(), 2);
    EXPECT_EQ(back.data.method[1].value, "MGMTCloseApplication");
}

TEST(NamingMessages, ResponsesCarryResultAndDetails) {
    // A nonzero result without explicit details gets the text Fail. The message's own field is
    // written after Result and Details.
    NSFindServiceResponse response(-12);
    response.data.ServiceURL = QStringLiteral("http://h:1/");
    QByteArray bytes;
    response.toXml(bytes);
    EXPECT_EQ(bytes, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RMXResponse>\n"
                     "<Result>-12</Result>\n<Details>Fail</Details>\n"
                     "<ServiceURL>http://h:1/</ServiceURL>\n</RMXResponse>\n");
    NSFindServiceResponse back;
    back.fromXml(bytes);
    EXPECT_EQ(back.result(), -12);
    EXPECT_EQ(back.details(), "Fail");
    EXPECT_EQ(back.data.ServiceURL, "http://h:1/");

    // A request without fields is written as a self-closing root that carries only the command
    // attribute.
    MGMTCloseApplicationRequest close;
    close.toXml(bytes);
    EXPECT_EQ(bytes, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<RMXRequest command=\"MGMTCloseApplication\"/>\n");
}

TEST(NamingMessages, StructureMismatchesAreWrongFormat) {
    // Cases: Result after Details, an extra element, the wrong root element, a non-numeric Result,
    // and a truncated document. Even the truncated one must surface as WrongPacketFormat from
    // these message classes.
    const QByteArray bad[] = {
        "<RMXResponse><Details>x</Details><Result>0</Result></RMXResponse>",
        "<RMXResponse><Result>0</Result><Details>x</Details><Extra/></RMXResponse>",
        "<RMXRequest><Result>0</Result><Details>x</Details></RMXRequest>",
        "<RMXResponse><Result>zero</Result><Details>x</Details></RMXResponse>",
        "<RMXResponse><Result>0</Result>",
    };
    for (const QByteArray& bytes : bad) {
        NSFindServiceResponse response;
        EXPECT_THROW(response.fromXml(bytes), WrongPacketFormat) << bytes.toStdString();
    }
    NSFindServiceRequest request;
    // An unexpected attribute on the request root is refused as well.
    EXPECT_THROW(request.fromXml("<RMXRequest command=\"NSFindService\" x=\"1\"><Command>a"
                                 "</Command></RMXRequest>"),
                 WrongPacketFormat);
}
