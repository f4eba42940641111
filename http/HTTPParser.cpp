/*
 * Parses HTTP request heads incrementally. feed appends bytes and splits off CRLF-terminated
 * lines. The first line goes to parseFirstLine, which reads the request line and decodes its
 * query. Later lines become trimmed name:value fields until an empty line ends the head, and
 * whatever follows is returned by remaining(). MaxHeadSize and MaxHttpParameters cap the input.
 * Errors throw ParsingError and leave the parser Failed. HTTPHeader builds outgoing heads from a
 * first line and its fields.
 */
#include "http/HTTPParser.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// Linear and case-sensitive, and the first match wins: "content-length" does not find
// "Content-Length".
const QString* findField(const HTTPFields& fields, const QString& name) {
    for (const auto& field : fields) {
        if (field.first == name) {
            return &field.second;
        }
    }
    return nullptr;
}

} // namespace

// "a=1&b=x+y" gives ("a","1") and ("b","x y"). '+' becomes a space before percent-decoding, so
// "%2B" stays "+". Keys are not decoded. Empty text succeeds with nothing added.
bool decodeUrlEncoded(const QString& text, HttpParameters& out) {
    static const QRegularExpression pairPattern(QStringLiteral("([^=]+)=([^&]*)&?"));
    if (text.isEmpty()) {
        return true;
    }
    // Each search starts where the previous match ended. Iterating checks the text once, where
    // separate match() calls would check all of it again for every pair.
    QRegularExpressionMatchIterator matches = pairPattern.globalMatch(text);
    while (matches.hasNext()) {
        // Checked before appending, so at most MaxHttpParameters pairs are kept; one more fails
        // the whole query.
        if (out.size() >= MaxHttpParameters) {
            return false;
        }
        const QRegularExpressionMatch match = matches.next();
        QString value = match.captured(2);
        value.replace(QLatin1Char('+'), QLatin1Char(' '));
        out.append({match.captured(1), QUrl::fromPercentEncoding(value.toUtf8()).toUtf8()});
        // Success requires a match that ends at the end of the text. "a=1&junk" stops at 4 of 8,
        // and "=x" never matches, so both fail.
        if (match.capturedEnd() == text.size()) {
            return true;
        }
    }
    return false;
}

std::optional<HttpRequestLine> parseRequestLine(const QString& line) {
    // "GET /rmx/Cmd?x=1 HTTP/1.1" gives "GET", "/rmx/Cmd", "x=1", "1" and "1".
    static const QRegularExpression pattern(
        QStringLiteral(R"((\w+)\s([^\?]+)(?:\?(.+))?\sHTTP/(\d+).(\d+))"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return HttpRequestLine{match.captured(1), match.captured(2), match.captured(3),
                           match.captured(4), match.captured(5)};
}

const char* HTTPParser::ParsingError::what() const noexcept {
    return "HTTP parsing error";
}

const char* HTTPParser::InvalidHeader::what() const noexcept {
    return "HTTP header field missing";
}

HTTPParser::~HTTPParser() = default;

qsizetype HTTPParser::feed(const char* data, qsizetype length) {
    // Once the head is complete or has failed, nothing is consumed. Otherwise the whole length is
    // reported, and any body bytes wait in m_buffer.
    if (m_state != HeadIncomplete || length <= 0) {
        return 0;
    }
    m_buffer.append(data, length);
    while (m_state == HeadIncomplete) {
        const qsizetype end = m_buffer.indexOf("\r\n", m_scanFrom);
        if (end < 0) {
            // Counts the bytes of lines already consumed plus those still buffered.
            if (m_headSize + m_buffer.size() > MaxHeadSize) {
                fail();
            }
            // A CR at the very end may still be followed by its LF.
            m_scanFrom = qMax<qsizetype>(0, m_buffer.size() - 1);
            return length;
        }
        // The 2 counts the CRLF.
        m_headSize += end + 2;
        if (m_headSize > MaxHeadSize) {
            fail();
        }
        m_scanFrom = 0;
        // An empty line ends the head; whatever is left in the buffer is the start of the body.
        if (end == 0) {
            m_buffer.remove(0, 2);
            m_state = HeadComplete;
            return length;
        }
        const QString line = QString::fromLatin1(m_buffer.constData(), end);
        if (m_firstLineSeen) {
            parseField(line);
        } else {
            parseFirstLine(line);
        }
        m_firstLineSeen = true;
        m_buffer.remove(0, end + 2);
    }
    return length;
}

// Inverted greediness splits at the first colon: "Host: a:80" gives "Host" and "a:80". A line with
// no colon fails.
void HTTPParser::parseField(const QString& line) {
    static const QRegularExpression pattern(QStringLiteral("([^:]*):(.*)$"),
                                            QRegularExpression::InvertedGreedinessOption);
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch()) {
        fail();
    }
    m_fields.append({match.captured(1).trimmed(), match.captured(2).trimmed()});
}

void HTTPParser::fail() {
    // State and buffer are reset before the throw, so later feed calls return 0 and remaining() is
    // empty.
    m_state = Failed;
    m_buffer.clear();
    throw ParsingError();
}

bool HTTPParser::hasField(const QString& name) const {
    return findField(m_fields, name) != nullptr;
}

// Throws when the field is absent; check hasField first to avoid that.
QString HTTPParser::value(const QString& name) const {
    const QString* found = findField(m_fields, name);
    if (found == nullptr) {
        throw InvalidHeader();
    }
    return *found;
}

QByteArray HTTPParser::remaining() const {
    return m_state == HeadComplete ? m_buffer : QByteArray();
}

void HTTPRequestParser::parseFirstLine(const QString& line) {
    const std::optional<HttpRequestLine> request = parseRequestLine(line);
    if (!request) {
        fail();
    }
    m_method = request->method;
    m_path = request->path;
    // "1" and "1" give "1.1".
    m_version = request->majorVersion + QLatin1Char('.') + request->minorVersion;
    if (!decodeUrlEncoded(request->query, m_parameters)) {
        fail();
    }
}

HTTPHeader::HTTPHeader(const QString& firstLine) : m_firstLine(firstLine) {}

HTTPHeader::~HTTPHeader() = default;

bool HTTPHeader::hasField(const QString& name) const {
    return findField(m_fields, name) != nullptr;
}

QString HTTPHeader::value(const QString& name) const {
    const QString* found = findField(m_fields, name);
    if (found == nullptr) {
        throw HTTPParser::InvalidHeader();
    }
    return *found;
}

void HTTPHeader::setValue(const QString& name, const QString& value) {
    // Appends rather than replaces: setting a name twice sends the field twice.
    m_fields.append({name, value});
}

// No space is written after the colon. toLatin1 turns characters outside Latin-1 into '?'.
QByteArray HTTPHeader::toBytes() const {
    QString text = m_firstLine + QLatin1String("\r\n");
    for (const auto& field : m_fields) {
        text += field.first + QLatin1Char(':') + field.second + QLatin1String("\r\n");
    }
    text += QLatin1String("\r\n");
    return text.toLatin1();
}

HTTPRequestHeader::HTTPRequestHeader(const QString& method, const QString& path)
    : HTTPHeader(method + QLatin1Char(' ') + path + QLatin1String(" HTTP/1.1")) {}

HTTPResponseHeader::HTTPResponseHeader(int code, const QString& reason)
    : HTTPHeader(QLatin1String("HTTP/1.1 ") + QString::number(code) + QLatin1Char(' ') + reason) {}
