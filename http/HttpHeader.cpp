#include "http/HttpHeader.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

HttpHeader::~HttpHeader() = default;

// Names match regardless of case, so "content-type" finds a "Content-Type" field; the first match
// ends the scan.
bool HttpHeader::hasKey(const QString& key) const {
    for (const auto& field : m_values) {
        if (field.first.compare(key, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// A missing field and a field with an empty value both give an empty string, so callers that must
// tell them apart ask hasKey first.
QString HttpHeader::value(const QString& key) const {
    for (const auto& field : m_values) {
        if (field.first.compare(key, Qt::CaseInsensitive) == 0) {
            return field.second;
        }
    }
    return QString();
}

// Only the first matching field is overwritten; later fields of the same name stay and are still
// written by toString.
void HttpHeader::setValue(const QString& key, const QString& value) {
    for (auto& field : m_values) {
        if (field.first.compare(key, Qt::CaseInsensitive) == 0) {
            field.second = value;
            return;
        }
    }
    addValue(key, value);
}

void HttpHeader::addValue(const QString& key, const QString& value) {
    m_values.append({key, value});
}

QString HttpHeader::toString() const {
    QString text;
    // An invalid head writes nothing, not even the fields parsed before the line that failed.
    if (!m_valid) {
        return text;
    }
    for (const auto& field : m_values) {
        text += field.first + QLatin1String(": ") + field.second + QLatin1String("\r\n");
    }
    return text;
}

bool HttpHeader::parse(const QString& text) {
    // Lines end in LF, with or without CR (trimmed away with the other white space); empty
    // lines are skipped and a line starting with white space continues the one before it.
    QStringList lines;
    for (const QString& line : text.trimmed().split(QLatin1Char('\n'))) {
        if (line.isEmpty()) {
            continue;
        }
        // A continuation line that comes before any other line has nothing to join and is dropped.
        if (line.at(0).isSpace()) {
            if (!lines.isEmpty()) {
                lines.last() += QLatin1Char(' ') + line.trimmed();
            }
        } else {
            lines.append(line);
        }
    }
    // Numbers count the joined lines, so 0 is the first non-empty line. Fields parsed before a
    // failing line stay in m_values.
    for (int number = 0; number < lines.size(); ++number) {
        if (!parseLine(lines.at(number), number)) {
            m_valid = false;
            return false;
        }
    }
    return true;
}

bool HttpHeader::parseLine(const QString& line, int) {
    // Only the first colon splits, so "Host: a:8080" gives the name "Host" and the value "a:8080".
    // Trimming both sides also removes a trailing CR.
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        return false;
    }
    addValue(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    return true;
}

HttpRequestHeader::HttpRequestHeader(const QString& headText) {
    parse(headText);
    // Without a request line there is no request, however the rest looks.
    if (m_method.isEmpty()) {
        setValid(false);
    }
}

HttpRequestHeader::~HttpRequestHeader() {
    // Each path is recorded before its write, so files whose write failed are removed too.
    for (const QString& path : std::as_const(m_temporaryFiles)) {
        QFile::remove(path);
    }
}

bool HttpRequestHeader::parseLine(const QString& line, int number) {
    if (number != 0) {
        return HttpHeader::parseLine(line, number);
    }
    // Query parameters go into m_parameters first, ahead of any parameters from the body. A query
    // that does not decode makes the whole head invalid.
    const std::optional<HttpRequestLine> request = parseRequestLine(line);
    if (!request) {
        return false;
    }
    m_method = request->method;
    m_path = request->path;
    m_queryString = request->query;
    // toInt gives 0 for text that is not a number.
    m_majorVersion = request->majorVersion.toInt();
    m_minorVersion = request->minorVersion.toInt();
    return decodeUrlEncoded(m_queryString, m_parameters);
}

bool HttpRequestHeader::parseBody(const QByteArray& body, QString& textOut) {
    if (!hasKey(QStringLiteral("Content-Type"))) {
        return false;
    }
    // Only the text before the first ';' is compared, so "text/plain; charset=utf-8" matches
    // text/plain. A missing or unlisted type returns false.
    const QString contentType =
        value(QStringLiteral("Content-Type")).section(QLatin1Char(';'), 0, 0).trimmed();
    if (contentType == QLatin1String("application/x-www-form-urlencoded")) {
        return decodeUrlEncoded(QString::fromUtf8(body), m_parameters);
    }
    if (contentType.startsWith(QLatin1String("multipart/form-data"))) {
        return parseMultipart(body);
    }
    if (contentType == QLatin1String("text/plain")) {
        textOut = QString::fromUtf8(body);
        return true;
    }
    return false;
}

bool HttpRequestHeader::parseMultipart(const QByteArray& body) {
    // Inverted greediness makes the leading ".*" stop at the first "boundary=", while "$" still
    // makes the capture run to the end. For example, "multipart/form-data; boundary=abc" captures
    // "abc".
    static const QRegularExpression boundaryPattern(QStringLiteral(".*boundary=(.*)$"),
                                                    QRegularExpression::InvertedGreedinessOption);
    const QRegularExpressionMatch boundary =
        boundaryPattern.match(value(QStringLiteral("Content-Type")));
    if (!boundary.hasMatch()) {
        return false;
    }
    const QByteArray delimiter = "--" + boundary.captured(1).toLatin1();
    // Parts are taken one at a time between neighbouring delimiters; the last one closes the
    // body.
    qsizetype at = body.indexOf(delimiter);
    // A body with no delimiter holds no parts and still counts as success.
    if (at < 0) {
        return true;
    }
    // Each search starts one byte past the current delimiter, so that delimiter is not found
    // again. The closing "--abc--" starts no part, because no delimiter follows it.
    for (qsizetype next = body.indexOf(delimiter, at + 1); next >= 0;
         at = next, next = body.indexOf(delimiter, at + 1)) {
        // The +2 skips the CR LF after the delimiter. For example, in
        // "--abc\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--abc--" the part's
        // headers begin at 7 and its content is "x".
        if (!parsePart(body, at + delimiter.size() + 2, next)) {
            return false;
        }
    }
    return true;
}

bool HttpRequestHeader::parsePart(const QByteArray& body, qsizetype start, qsizetype next) {
    // Each part adds at most one parameter, so checking before it keeps the list within the bound.
    if (m_parameters.size() >= MaxHttpParameters) {
        return false;
    }
    // "name=" must not be found inside "filename=".
    static const QRegularExpression namePattern(QStringLiteral(R"re(\bname="([^"]*)")re"));
    static const QRegularExpression fileNamePattern(QStringLiteral(R"re(filename="([^"]*)")re"));
    QString name;
    bool isFile = false;
    qsizetype contentStart = -1;
    // Header lines of the part are read up to each CR until one is followed by the blank line.
    for (qsizetype pos = start; contentStart < 0;) {
        const qsizetype lineEnd = body.indexOf('\r', pos);
        if (lineEnd < 0) {
            return false;
        }
        const QString line = QString::fromUtf8(body.constData() + pos, lineEnd - pos);
        // The prefix check is case-sensitive; a part without a Content-Disposition line keeps an
        // empty name.
        if (line.startsWith(QLatin1String("Content-Disposition:"))) {
            const QRegularExpressionMatch nameMatch = namePattern.match(line);
            if (!nameMatch.hasMatch()) {
                return false;
            }
            name = nameMatch.captured(1);
            const QRegularExpressionMatch fileMatch = fileNamePattern.match(line);
            isFile = fileMatch.hasMatch();
            if (isFile) {
                // A file part is named "field::filename", and its value becomes the stored file's
                // path.
                name += QLatin1String("::") + fileMatch.captured(1);
            }
        }
        // CR LF CR LF ends the part's headers, so the content begins 4 bytes later.
        if (QByteArrayView(body).sliced(lineEnd).startsWith("\r\n\r\n")) {
            contentStart = lineEnd + 4;
        } else if (next < lineEnd + 2) {
            return false;
        } else {
            pos = lineEnd + 2;
        }
    }
    // Headers that run on past the next delimiter leave no content to take.
    const qsizetype contentEnd = next - 2;
    // With empty content ("\r\n\r\n\r\n--abc"), contentStart equals contentEnd and an empty value
    // is kept.
    if (contentStart > contentEnd) {
        return false;
    }
    const QByteArray content = body.mid(contentStart, contentEnd - contentStart);
    if (isFile) {
        return storeUpload(name, content);
    }
    m_parameters.append({name, content});
    return true;
}

bool HttpRequestHeader::storeUpload(const QString& name, const QByteArray& content) {
    // The directory is relative to the process's working directory and is created when missing.
    const QString directory = QDir::currentPath() + QLatin1String("/Temp");
    if (!QDir().mkpath(directory)) {
        return false;
    }
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    // The name is the second in hex followed by a decimal counter, so second 255 gives "ff0", then
    // "ff1".
    const QString stem = directory + QLatin1Char('/') + QString::number(second, 16);
    // Counters up to the last one this head took in the same second were taken when it looked,
    // so its many parts are not each checked against all the files before them.
    int counter = second == m_uploadSecond ? m_uploadCounter + 1 : 0;
    // The loop only moves on while the name already exists; any other failure to open ends the
    // upload.
    for (;; ++counter) {
        const QString path = stem + QString::number(counter);
        QFile file(path);
        // Creating exclusively keeps two uploads of the same second, even on different
        // threads, from sharing a file.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path)) {
                continue;
            }
            return false;
        }
        // The path is recorded before writing, so the destructor removes a file even if the write
        // below fails.
        m_temporaryFiles.append(path);
        m_uploadSecond = second;
        m_uploadCounter = counter;
        if (file.write(content) != content.size() || !file.flush()) {
            return false;
        }
        // The parameter holds the file's path in UTF-8, not the uploaded bytes.
        m_parameters.append({name, path.toUtf8()});
        return true;
    }
}

HttpResponseHeader::HttpResponseHeader(int code, const QString& reason, int majorVersion,
                                       int minorVersion)
    : m_code(code), m_reason(reason), m_majorVersion(majorVersion), m_minorVersion(minorVersion) {}

// Each field line ends in CR LF, and the final "\r\n" adds the empty line that ends the head.
QString HttpResponseHeader::toString() const {
    // One multi-argument pass, so a "%" in the reason or a field is never taken as a marker.
    return QStringLiteral("HTTP/%1.%2 %3 %4\r\n%5\r\n")
        .arg(QString::number(m_majorVersion), QString::number(m_minorVersion),
             QString::number(m_code), m_reason, HttpHeader::toString());
}
