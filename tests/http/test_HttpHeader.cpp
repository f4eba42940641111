/*
 * Tests HttpRequestHeader parsing from head text, HttpResponseHeader serialisation, and parseBody,
 * which decodes a body according to the Content-Type field. Unlike HTTPParser, names here match
 * case-insensitively, and an absent field reads as an empty string. Multipart file parts are
 * written under Temp in the current directory, so MultipartTest moves each test into its own
 * temporary directory. Destroying the head removes those files, which the tests observe by holding
 * heads in unique_ptr.
 */
#include "http/HttpHeader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
static void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"' << bytes.toStdString() << '"';
}

namespace {

TEST(HttpRequestHeaderTest, ParsesRequestLineQueryAndFields) {
    // The head text has no closing blank line, and toString later gives only the fields, not the
    // request line.
    const HttpRequestHeader head(QStringLiteral("GET /a?x=1&y=a+b%20c HTTP/1.0\r\n"
                                                "Host: printers:81\r\n"
                                                "Connection: Keep-Alive\r\n"));
    ASSERT_TRUE(head.isValid());
    EXPECT_EQ(head.method(), QStringLiteral("GET"));
    EXPECT_EQ(head.path(), QStringLiteral("/a"));
    EXPECT_EQ(head.queryString(), QStringLiteral("x=1&y=a+b%20c"));
    EXPECT_EQ(head.parameters(), HttpParameters({{"x", "1"}, {"y", "a b c"}}));
    EXPECT_EQ(head.majorVersion(), 1);
    EXPECT_EQ(head.minorVersion(), 0);
    EXPECT_TRUE(head.hasKey(QStringLiteral("connection")));
    EXPECT_EQ(head.value(QStringLiteral("CONNECTION")), QStringLiteral("Keep-Alive"));
    EXPECT_EQ(head.value(QStringLiteral("Host")), QStringLiteral("printers:81"));
    EXPECT_EQ(head.value(QStringLiteral("Missing")), QString());
    EXPECT_EQ(head.toString(), QStringLiteral("Host: printers:81\r\nConnection: Keep-Alive\r\n"));
}

// Bare LF ends lines, and a line starting with whitespace continues the previous value, joined by
// one space and trimmed: "a" and "\t b " give "a b".
TEST(HttpRequestHeaderTest, AcceptsBareLineFeedsAndFoldedFields) {
    const HttpRequestHeader head(QStringLiteral("POST /f HTTP/1.1\nX-Long: a\n\t b \nY:1\n"));
    ASSERT_TRUE(head.isValid());
    EXPECT_EQ(head.values(), HTTPFields({{"X-Long", "a b"}, {"Y", "1"}}));
}

// Invalid cases: empty text, a blank line only, no version, a field without a request line, a
// field without a colon, and a query pair without "=". An invalid head also has an empty toString.
TEST(HttpRequestHeaderTest, InvalidHeads) {
    for (const char* text :
         {"", "\r\n", "GET /\r\n", "Host: printers\r\n", "GET / HTTP/1.1\r\nNo colon here\r\n",
          "GET /?x=1&junk HTTP/1.1\r\n"}) {
        const HttpRequestHeader head(QString::fromLatin1(text));
        EXPECT_FALSE(head.isValid()) << text;
        EXPECT_TRUE(head.toString().isEmpty()) << text;
    }
}

// The version defaults to 1.1, and fields are written as "Name: value", with a space unlike
// HTTPParser's heads.
TEST(HttpResponseHeaderTest, ToStringBuildsStatusLineAndFields) {
    EXPECT_EQ(HttpResponseHeader(200, QStringLiteral("OK")).toString(),
              QStringLiteral("HTTP/1.1 200 OK\r\n\r\n"));

    HttpResponseHeader notFound(404, QStringLiteral("File not found"), 1, 0);
    notFound.setValue(QStringLiteral("Content-Length"), QStringLiteral("0"));
    EXPECT_EQ(notFound.toString(),
              QStringLiteral("HTTP/1.0 404 File not found\r\nContent-Length: 0\r\n\r\n"));

    // Percent signs are text, never argument markers.
    HttpResponseHeader percent(200, QStringLiteral("%5 done"));
    percent.setValue(QStringLiteral("X"), QStringLiteral("%1"));
    EXPECT_EQ(percent.toString(), QStringLiteral("HTTP/1.1 200 %5 done\r\nX: %1\r\n\r\n"));
}

// setValue matches case-insensitively and keeps the first spelling while replacing the value;
// addValue always appends a duplicate.
TEST(HttpResponseHeaderTest, SetValueReplacesAndAddValueAppends) {
    HttpResponseHeader head(200, QStringLiteral("OK"));
    head.setValue(QStringLiteral("Content-Length"), QStringLiteral("1"));
    head.setValue(QStringLiteral("content-length"), QStringLiteral("2"));
    head.addValue(QStringLiteral("Via"), QStringLiteral("a"));
    head.addValue(QStringLiteral("Via"), QStringLiteral("b"));
    EXPECT_EQ(head.values(), HTTPFields({{"Content-Length", "2"}, {"Via", "a"}, {"Via", "b"}}));
}

struct BodyCase {
    const char* contentTypeLine;
    QByteArray body;
    bool ok;
    HttpParameters parameters;
    QString text;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.contentTypeLine << " / " << c.body.toStdString();
}

class ParseBodyTest : public testing::TestWithParam<BodyCase> {};

// An empty contentTypeLine means the head has no Content-Type; a text/plain body goes to the text
// out-parameter rather than into parameters.
TEST_P(ParseBodyTest, DecodesByContentType) {
    const BodyCase& c = GetParam();
    HttpRequestHeader head(QStringLiteral("POST /form HTTP/1.1\r\n") +
                           QString::fromLatin1(c.contentTypeLine));
    ASSERT_TRUE(head.isValid());
    QString text;
    EXPECT_EQ(head.parseBody(c.body, text), c.ok);
    EXPECT_EQ(head.parameters(), c.parameters);
    EXPECT_EQ(text, c.text);
}

// A missing Content-Type fails; the type name matches case-insensitively and may carry parameters
// after ";"; a failed decode keeps earlier pairs; JSON is not decoded.
INSTANTIATE_TEST_SUITE_P(
    ContentTypes, ParseBodyTest,
    testing::Values(
        BodyCase{"", "a=1", false, {}, {}},
        BodyCase{"Content-Type: application/x-www-form-urlencoded\r\n",
                 "a=1&b=x+y%21",
                 true,
                 {{"a", "1"}, {"b", "x y!"}},
                 {}},
        BodyCase{"content-type: application/x-www-form-urlencoded; charset=UTF-8\r\n",
                 "a=1",
                 true,
                 {{"a", "1"}},
                 {}},
        BodyCase{"Content-Type: application/x-www-form-urlencoded\r\n",
                 "a=1&junk",
                 false,
                 {{"a", "1"}},
                 {}},
        BodyCase{"Content-Type: text/plain\r\n", "hello\r\nworld", true, {}, "hello\r\nworld"},
        BodyCase{"Content-Type: application/json\r\n", "{}", false, {}, {}}));

// Runs each test in a fresh current directory, where uploads create Temp.
class MultipartTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_previous = QDir::currentPath();
        // Each test gets its own current directory, so counts of files in Temp start from zero.
        ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    QString tempDir() const { return QDir::currentPath() + QStringLiteral("/Temp"); }

    // Returned in a unique_ptr so a test can destroy the head at a chosen point and watch its
    // temporary files disappear.
    static std::unique_ptr<HttpRequestHeader> formHead(const char* contentType) {
        return std::make_unique<HttpRequestHeader>(
            QStringLiteral("POST /upload HTTP/1.1\r\nContent-Type: ") +
            QString::fromLatin1(contentType) + QStringLiteral("\r\n"));
    }

    // Every part opens with the delimiter "--XyZ", so callers use boundary XyZ and append
    // "--XyZ--\r\n" to close the body.
    static QByteArray part(const QByteArray& disposition, const QByteArray& content) {
        return "--XyZ\r\nContent-Disposition: form-data; " + disposition +
               "\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
    }

    // Gives empty bytes for a missing file, so a deleted upload reads as empty.
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

TEST_F(MultipartTest, StoresFilePartsUnderTempUntilTheHeadGoes) {
    // Holds a NUL and CR LF followed by "--Xy", which resembles a delimiter but is not a full one,
    // so it must be stored unchanged.
    const QByteArray binary("x\0y\r\n--Xy", 9);
    // The preamble before the first delimiter is ignored; file parts get the name "name::filename"
    // and the temporary file's path as value, and a "../" filename stays only in that name.
    const QByteArray body = "preamble\r\n" + part(R"(name="a")", "1\r\n2") +
                            part(R"(name="f"; filename="a.txt")", binary) +
                            part(R"(filename="../../evil.txt"; name="g")", "e") + "--XyZ--\r\n";
    auto head = formHead("multipart/form-data; boundary=XyZ");
    QString text;
    ASSERT_TRUE(head->parseBody(body, text));

    const HttpParameters& parameters = head->parameters();
    ASSERT_EQ(parameters.size(), 3);
    EXPECT_EQ(parameters[0], (QPair<QString, QByteArray>("a", "1\r\n2")));
    EXPECT_EQ(parameters[1].first, QStringLiteral("f::a.txt"));
    EXPECT_EQ(parameters[2].first, QStringLiteral("g::../../evil.txt"));
    const QStringList files = head->temporaryFiles();
    ASSERT_EQ(files, QStringList({QString::fromUtf8(parameters[1].second),
                                  QString::fromUtf8(parameters[2].second)}));
    for (const QString& file : files) {
        EXPECT_EQ(QFileInfo(file).absolutePath(), tempDir());
    }
    EXPECT_EQ(readFile(files[0]), binary);
    EXPECT_EQ(readFile(files[1]), QByteArray("e"));
    EXPECT_EQ(QDir(tempDir()).entryList(QDir::Files).size(), 2);

    // Destroying the head deletes every file listed in temporaryFiles.
    head.reset();
    for (const QString& file : files) {
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    }
}

// Temporary names are the current Unix second in hex followed by a counter; with counter 0 already
// taken, the two uploads get 1 and 2.
TEST_F(MultipartTest, UploadsOfOneSecondTakeTheSmallestFreeCounters) {
    const QByteArray body = part(R"(name="f"; filename="a")", "1") +
                            part(R"(name="g"; filename="b")", "2") + "--XyZ--\r\n";
    ASSERT_TRUE(QDir().mkpath(tempDir()));
    // Retried only when the clock passes a second boundary while parsing.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const QString stem = tempDir() + QLatin1Char('/') + QString::number(before, 16);
        QFile taken(stem + QLatin1Char('0'));
        ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
        auto head = formHead("multipart/form-data; boundary=XyZ");
        QString text;
        ASSERT_TRUE(head->parseBody(body, text));
        // Removed before the clock check so a retry starts with the counter free again.
        taken.remove();
        // If the second changed while parsing, the uploads used a different stem, so the attempt
        // is retried.
        if (QDateTime::currentSecsSinceEpoch() != before) {
            continue;
        }
        EXPECT_EQ(head->temporaryFiles(), QStringList({stem + "1", stem + "2"}));
        return;
    }
    FAIL() << "the clock kept moving to a new second";
}

struct MultipartFailure {
    const char* name;
    const char* contentType;
    QByteArray body;
    HttpParameters kept;
};

void PrintTo(const MultipartFailure& c, std::ostream* os) {
    *os << c.name;
}

class MultipartFailureTest : public MultipartTest,
                             public testing::WithParamInterface<MultipartFailure> {};

// A failed parse keeps the parts decoded before the broken one, as the kept list shows.
TEST_P(MultipartFailureTest, FailsAndKeepsEarlierParts) {
    const MultipartFailure& c = GetParam();
    auto head = formHead(c.contentType);
    QString text;
    EXPECT_FALSE(head->parseBody(c.body, text));
    EXPECT_EQ(head->parameters(), c.kept);
}

// The cases cover no boundary parameter, part headers without a closing blank line, a disposition
// without a name, a header running into a delimiter, a header that never ends, and a broken second
// part.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MultipartFailureTest,
    testing::Values(
        MultipartFailure{"NoBoundary", "multipart/form-data", "--XyZ\r\n\r\n\r\n--XyZ--", {}},
        MultipartFailure{"NoBlankLineAfterHeaders",
                         "multipart/form-data; boundary=XyZ",
                         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n--XyZ--\r\n",
                         {}},
        MultipartFailure{"DispositionWithoutName",
                         "multipart/form-data; boundary=XyZ",
                         "--XyZ\r\nContent-Disposition: form-data; filename=\"a\"\r\n\r\n"
                         "x\r\n--XyZ--\r\n",
                         {}},
        MultipartFailure{"HeadersRunIntoNextDelimiter",
                         "multipart/form-data; boundary=XyZ",
                         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"--XyZ\r\n\r\nz",
                         {}},
        MultipartFailure{"HeaderLineNeverEnds",
                         "multipart/form-data; boundary=XyZ",
                         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"--XyZ--",
                         {}},
        MultipartFailure{"SecondPartBroken",
                         "multipart/form-data; boundary=XyZ",
                         "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
                         "--XyZ\r\nContent-Disposition: form-data\r\n\r\n2\r\n--XyZ--\r\n",
                         {{"a", "1"}}}),
    [](const testing::TestParamInfo<MultipartFailure>& info) { return info.param.name; });

// One part more than MaxHttpParameters; parsing fails with exactly the limit stored and no file
// made for the extra part.
TEST_F(MultipartTest, StopsAtTheParameterLimit) {
    QByteArray body;
    for (qsizetype i = 0; i <= MaxHttpParameters; ++i) {
        body += part(R"(name="f"; filename="a")", "1");
    }
    auto head = formHead("multipart/form-data; boundary=XyZ");
    QString text;
    EXPECT_FALSE(head->parseBody(body + "--XyZ--\r\n", text));
    EXPECT_EQ(head->parameters().size(), MaxHttpParameters);
    EXPECT_EQ(QDir(tempDir()).entryList(QDir::Files).size(), MaxHttpParameters);
}

TEST_F(MultipartTest, UploadFailsWhenTempCannotBeMade) {
    // A regular file named Temp keeps the directory from being created, so the upload fails before
    // any parameter or temporary file is recorded.
    QFile blocker(tempDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto head = formHead("multipart/form-data; boundary=XyZ");
    QString text;
    EXPECT_FALSE(head->parseBody(part(R"(name="f"; filename="a")", "1") + "--XyZ--\r\n", text));
    EXPECT_TRUE(head->parameters().isEmpty());
    EXPECT_TRUE(head->temporaryFiles().isEmpty());
}

} // namespace
