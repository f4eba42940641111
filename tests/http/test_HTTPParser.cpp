/*
 * Tests the byte-fed HTTP head parsers, header serialisation, field lookup, the size limits and
 * decodeUrlEncoded. A parser moves from HeadIncomplete to HeadComplete or to Failed, throwing
 * ParsingError on bad input; once it has left HeadIncomplete, further feeds take no bytes. Bytes
 * that arrive after the head within the same feed are kept in remaining(). Field names are matched
 * exactly, and looking up a name that is absent throws InvalidHeader.
 */
#include "http/HTTPParser.h"

#include <gtest/gtest.h>
#include <ostream>

// Lets gtest print Qt strings as quoted text in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
static void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"' << bytes.toStdString() << '"';
}

namespace {

// Feeds one byte at a time, as the RMX endpoint and client do; returns the bytes taken.
qsizetype feedBytewise(HTTPParser& parser, const QByteArray& bytes) {
    // Sums what feed reports for each byte; after the head is complete, each byte counts 0, so the
    // total shows where parsing stopped.
    qsizetype taken = 0;
    for (const char byte : bytes) {
        taken += parser.feed(&byte, 1);
    }
    return taken;
}

// Turns a char8_t literal into the UTF-8 bytes expected after percent-decoding.
QByteArray utf8(const char8_t* text) {
    return QByteArray(reinterpret_cast<const char*>(text));
}

// toBytes writes fields as "Name:value" with no space, and a head with no fields ends directly in
// the blank line.
TEST(HTTPHeaderTest, SerialisesRequestAndResponseHeads) {
    HTTPRequestHeader request(QStringLiteral("GET"), QStringLiteral("LPGetLocalPrintersList"));
    request.setValue(QStringLiteral("Content-Length"), QStringLiteral("12"));
    EXPECT_EQ(request.toBytes(),
              QByteArray("GET LPGetLocalPrintersList HTTP/1.1\r\nContent-Length:12\r\n\r\n"));

    EXPECT_EQ(HTTPResponseHeader(400, QStringLiteral("Bad request")).toBytes(),
              QByteArray("HTTP/1.1 400 Bad request\r\n\r\n"));
}

// setValue appends instead of replacing; value returns the first match, and a name differing only
// in case is absent and throws.
TEST(HTTPHeaderTest, FieldsKeepDuplicatesAndMatchNamesExactly) {
    HTTPResponseHeader header(200, QStringLiteral("OK"));
    header.setValue(QStringLiteral("X"), QStringLiteral("1"));
    header.setValue(QStringLiteral("X"), QStringLiteral("2"));

    EXPECT_EQ(header.value(QStringLiteral("X")), QStringLiteral("1"));
    EXPECT_FALSE(header.hasField(QStringLiteral("x")));
    EXPECT_THROW(header.value(QStringLiteral("x")), HTTPParser::InvalidHeader);
    EXPECT_EQ(header.toBytes(), QByteArray("HTTP/1.1 200 OK\r\nX:1\r\nX:2\r\n\r\n"));
}

// The final LF is fed alone to show the state stays HeadIncomplete until it arrives; both "+" and
// "%20" in the query decode to spaces, and the field value "  12 " is trimmed to "12".
TEST(HTTPRequestParserTest, ReadsHeadByteByByteAndStopsAtItsEnd) {
    const QByteArray head = "GET /a?x=1&y=a+b%20c HTTP/1.1\r\n"
                            "Content-Length:  12 \r\n"
                            "Host: printers:8080\r\n"
                            "\r\n";
    HTTPRequestParser parser;
    EXPECT_EQ(feedBytewise(parser, head.chopped(1)), head.size() - 1);
    EXPECT_EQ(parser.state(), HTTPParser::HeadIncomplete);
    EXPECT_EQ(feedBytewise(parser, head.right(1)), 1);
    ASSERT_EQ(parser.state(), HTTPParser::HeadComplete);
    EXPECT_EQ(feedBytewise(parser, "body"), 0);
    // Empty because bytes fed after completion are refused, not stored.
    EXPECT_TRUE(parser.remaining().isEmpty());

    EXPECT_EQ(parser.method(), QStringLiteral("GET"));
    EXPECT_EQ(parser.path(), QStringLiteral("/a"));
    EXPECT_EQ(parser.version(), QStringLiteral("1.1"));
    EXPECT_EQ(parser.parameters(), HttpParameters({{"x", "1"}, {"y", "a b c"}}));
    EXPECT_EQ(parser.value(QStringLiteral("Content-Length")), QStringLiteral("12"));
    EXPECT_EQ(parser.value(QStringLiteral("Host")), QStringLiteral("printers:8080"));
    EXPECT_FALSE(parser.hasField(QStringLiteral("content-length")));
    EXPECT_THROW(parser.value(QStringLiteral("content-length")), HTTPParser::InvalidHeader);
}

TEST(HTTPRequestParserTest, KeepsBytesAfterTheHeadForTheCaller) {
    HTTPRequestParser whole;
    const QByteArray message = "GET / HTTP/1.1\r\nContent-Length:4\r\n\r\nbody";
    // All bytes are reported as taken, including the 4 body bytes that arrived in the same call;
    // those are kept for the caller.
    EXPECT_EQ(whole.feed(message.constData(), message.size()), message.size());
    EXPECT_EQ(whole.state(), HTTPParser::HeadComplete);
    EXPECT_EQ(whole.remaining(), QByteArray("body"));

    // A CR LF split between two feeds still ends a line.
    HTTPRequestParser split;
    // The CR LF pairs are split across feeds: "\r" | "\n\r" | "\nrest".
    for (const QByteArray& piece :
         {QByteArray("GET / HTTP/1.1\r"), QByteArray("\n\r"), QByteArray("\nrest")}) {
        split.feed(piece.constData(), piece.size());
    }
    EXPECT_EQ(split.state(), HTTPParser::HeadComplete);
    EXPECT_EQ(split.remaining(), QByteArray("rest"));
}

struct RequestLineCase {
    QByteArray line;
    bool valid;
    QString method;
    QString path;
    QString version;
    HttpParameters parameters;
};

void PrintTo(const RequestLineCase& c, std::ostream* os) {
    *os << c.line.toStdString();
}

class RequestLineTest : public testing::TestWithParam<RequestLineCase> {};

// A bad line throws and leaves the parser Failed, after which it takes nothing more.
TEST_P(RequestLineTest, ParsesOrFails) {
    const RequestLineCase& c = GetParam();
    HTTPRequestParser parser;
    if (!c.valid) {
        EXPECT_THROW(feedBytewise(parser, c.line + "\r\n\r\n"), HTTPParser::ParsingError);
        EXPECT_EQ(parser.state(), HTTPParser::Failed);
        EXPECT_EQ(feedBytewise(parser, "\r\n"), 0);
        return;
    }
    feedBytewise(parser, c.line + "\r\n\r\n");
    EXPECT_EQ(parser.state(), HTTPParser::HeadComplete);
    EXPECT_EQ(parser.method(), c.method);
    EXPECT_EQ(parser.path(), c.path);
    EXPECT_EQ(parser.version(), c.version);
    EXPECT_EQ(parser.parameters(), c.parameters);
}

// Spaces inside the path are kept; "1junk" is accepted as a value; a pair without "=" fails; names
// are not decoded ("n+m") while values are; "2-0" is expected to read as version "2.0".
INSTANTIATE_TEST_SUITE_P(
    Lines, RequestLineTest,
    testing::Values(
        RequestLineCase{"GET /a?x=1&y=a+b%20c HTTP/1.1",
                        true,
                        "GET",
                        "/a",
                        "1.1",
                        {{"x", "1"}, {"y", "a b c"}}},
        RequestLineCase{"POST LPGetLocalPrintersList HTTP/1.0",
                        true,
                        "POST",
                        "LPGetLocalPrintersList",
                        "1.0",
                        {}},
        RequestLineCase{"GET /my docs/a.htm HTTP/1.1", true, "GET", "/my docs/a.htm", "1.1", {}},
        RequestLineCase{"GET /?x=1junk HTTP/1.1", true, "GET", "/", "1.1", {{"x", "1junk"}}},
        RequestLineCase{
            "GET /?n+m=%C3%A9 HTTP/1.1", true, "GET", "/", "1.1", {{"n+m", utf8(u8"\u00e9")}}},
        RequestLineCase{"GET / HTTP/2-0", true, "GET", "/", "2.0", {}},
        RequestLineCase{"GET /?x=1&junk HTTP/1.1", false, {}, {}, {}, {}},
        RequestLineCase{"GET /?x HTTP/1.1", false, {}, {}, {}, {}},
        RequestLineCase{"GET / HTTP/x.1", false, {}, {}, {}, {}},
        RequestLineCase{"GET /", false, {}, {}, {}, {}},
        RequestLineCase{"/ HTTP/1.1", false, {}, {}, {}, {}}));

struct FieldCase {
    QByteArray line;
    bool valid;
    QString name;
    QString value;
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.line.toStdString();
}

class FieldLineTest : public testing::TestWithParam<FieldCase> {};

// Field lines are checked through the response parser behind a fixed status line.
TEST_P(FieldLineTest, ParsesOrFails) {
    const FieldCase& c = GetParam();
    const QByteArray head = "HTTP/1.1 200 OK\r\n" + c.line + "\r\n\r\n";
    HTTPResponseParser parser;
    if (!c.valid) {
        EXPECT_THROW(feedBytewise(parser, head), HTTPParser::ParsingError);
        EXPECT_EQ(parser.state(), HTTPParser::Failed);
        return;
    }
    feedBytewise(parser, head);
    EXPECT_EQ(parser.state(), HTTPParser::HeadComplete);
    EXPECT_EQ(parser.value(c.name), c.value);
}

// Values are trimmed on both sides; an empty value and an empty name are accepted; a line without
// a colon fails.
INSTANTIATE_TEST_SUITE_P(
    Lines, FieldLineTest,
    testing::Values(FieldCase{"Content-Length:  12 ", true, "Content-Length", "12"},
                    FieldCase{"Host: printers:8080", true, "Host", "printers:8080"},
                    FieldCase{"Empty:", true, "Empty", ""}, FieldCase{": v", true, "", "v"},
                    FieldCase{"Content-Length 12", false, {}, {}}));

// The status line is not validated at all, so even "nonsense" completes.
TEST(HTTPResponseParserTest, AcceptsAnyStatusLine) {
    for (const QByteArray& statusLine : {QByteArray("HTTP/1.1 500 Internal Server Error"),
                                         QByteArray("HTTP/1.0 200 OK"), QByteArray("nonsense")}) {
        HTTPResponseParser parser;
        feedBytewise(parser, statusLine + "\r\nContent-Length:3\r\n\r\n");
        EXPECT_EQ(parser.state(), HTTPParser::HeadComplete) << statusLine.toStdString();
        EXPECT_EQ(parser.value(QStringLiteral("Content-Length")), QStringLiteral("3"));
    }
}

// MaxHeadSize counts the whole head, status line and final CR LF CR LF included; start is 21 bytes
// and end 4, so the padding is MaxHeadSize − 25 bytes and atLimit is exactly MaxHeadSize bytes
// long.
TEST(HTTPParserLimitTest, RefusesHeadsLongerThanTheLimit) {
    const QByteArray start = "HTTP/1.1 200 OK\r\nPad:";
    const QByteArray end = "\r\n\r\n";
    const QByteArray atLimit =
        start + QByteArray(HTTPParser::MaxHeadSize - start.size() - end.size(), 'p') + end;

    HTTPResponseParser fits;
    feedBytewise(fits, atLimit);
    EXPECT_EQ(fits.state(), HTTPParser::HeadComplete);

    HTTPResponseParser longField;
    // The same head with one more padding byte, one byte over the limit.
    EXPECT_THROW(feedBytewise(longField, start + 'p' + atLimit.mid(start.size())),
                 HTTPParser::ParsingError);
    EXPECT_EQ(longField.state(), HTTPParser::Failed);

    // A line that never ends fails as soon as it passes the limit, not when it ends.
    HTTPResponseParser endless;
    // A MaxHeadSize-byte chunk with no line end is fully taken; the next byte fails even though no
    // line has ended.
    const QByteArray chunk(HTTPParser::MaxHeadSize, 'x');
    EXPECT_EQ(endless.feed(chunk.constData(), chunk.size()), chunk.size());
    EXPECT_THROW(endless.feed("x", 1), HTTPParser::ParsingError);
    EXPECT_EQ(endless.state(), HTTPParser::Failed);
}

struct DecodeCase {
    QString text;
    bool ok;
    HttpParameters pairs;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.text.toStdString();
}

class DecodeUrlEncodedTest : public testing::TestWithParam<DecodeCase> {};

// The list starts with a "kept" pair to show that decoding appends and never clears; on failure,
// pairs decoded before the bad one remain.
TEST_P(DecodeUrlEncodedTest, DecodesPairsUpToTheEnd) {
    const DecodeCase& c = GetParam();
    HttpParameters pairs = {{"kept", "1"}};
    EXPECT_EQ(decodeUrlEncoded(c.text, pairs), c.ok);
    EXPECT_EQ(pairs, (HttpParameters{{"kept", "1"}} + c.pairs));
}

// Empty text and a trailing "&" succeed; a value keeps any later "="; names are not
// percent-decoded; an empty name fails.
INSTANTIATE_TEST_SUITE_P(Texts, DecodeUrlEncodedTest,
                         testing::Values(DecodeCase{"", true, {}},
                                         DecodeCase{"x=1", true, {{"x", "1"}}},
                                         DecodeCase{"x=1junk", true, {{"x", "1junk"}}},
                                         DecodeCase{"x=1&junk", false, {{"x", "1"}}},
                                         DecodeCase{"y=a+b%20c", true, {{"y", "a b c"}}},
                                         DecodeCase{"x=&y=2&", true, {{"x", ""}, {"y", "2"}}},
                                         DecodeCase{"a%20b=1", true, {{"a%20b", "1"}}},
                                         DecodeCase{"a=b=c", true, {{"a", "b=c"}}},
                                         DecodeCase{"t=%E2%82%AC", true, {{"t", utf8(u8"\u20ac")}}},
                                         DecodeCase{"=1", false, {}},
                                         DecodeCase{"a=1&=2", false, {{"a", "1"}}}));

// Exactly MaxHttpParameters pairs succeed; one more returns false with the limit's worth of pairs
// stored.
TEST(DecodeUrlEncodedTest, StopsAtTheParameterLimit) {
    const QString full =
        QStringList(MaxHttpParameters, QStringLiteral("p=1")).join(QLatin1Char('&'));
    HttpParameters atLimit;
    EXPECT_TRUE(decodeUrlEncoded(full, atLimit));
    EXPECT_EQ(atLimit.size(), MaxHttpParameters);

    HttpParameters overLimit;
    EXPECT_FALSE(decodeUrlEncoded(full + QStringLiteral("&q=2"), overLimit));
    EXPECT_EQ(overLimit.size(), MaxHttpParameters);
}

} // namespace
