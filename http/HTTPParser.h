#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <exception>
#include <optional>

// Ordered (name, value) pairs of a message head; duplicate names are kept.
using HTTPFields = QList<QPair<QString, QString>>;

// Decoded query and form parameters. Values are UTF-8 text, or the path of a stored upload.
using HttpParameters = QList<QPair<QString, QByteArray>>;

// The most parameters one request may carry, query and body together. Far more than any form
// has; without a bound, a body of tiny pairs or parts costs many times its size in memory, and
// each file part a file.
inline constexpr qsizetype MaxHttpParameters = 1000;

// Decodes "name=value&name=value" text (query strings and URL-encoded forms) into out. Fails
// when the pairs do not reach the end of the text or out would grow past MaxHttpParameters; the
// pairs decoded until then stay in out.
bool decodeUrlEncoded(const QString& text, HttpParameters& out);

struct HttpRequestLine {
    QString method;
    QString path;
    QString query;
    QString majorVersion;
    QString minorVersion;
};

// The request line syntax that both the RMX endpoint and the web server accept.
std::optional<HttpRequestLine> parseRequestLine(const QString& line);

// Incremental reader of a message head, fed as bytes arrive. The body is left to the caller.
class HTTPParser {
public:
    class ParsingError : public std::exception {
    public:
        const char* what() const noexcept override;
    };
    class InvalidHeader : public std::exception {
    public:
        const char* what() const noexcept override;
    };

    static constexpr int HeadIncomplete = 0;
    static constexpr int HeadComplete = 1;
    static constexpr int Failed = 2;

    // A head longer than this is refused rather than buffered without end.
    static constexpr qsizetype MaxHeadSize = 64 * 1024;

    HTTPParser() = default;
    virtual ~HTTPParser();

    // Takes the bytes while the head is incomplete and returns how many were taken: all of
    // them then, none once the head is complete or has failed. Throws ParsingError (and
    // enters state Failed) on a malformed or oversized head.
    qsizetype feed(const char* data, qsizetype length);
    int state() const { return m_state; }

    bool hasField(const QString& name) const;
    // Throws InvalidHeader when there is no such field.
    QString value(const QString& name) const;

    // The bytes that followed the end of the head in what was fed.
    QByteArray remaining() const;

protected:
    virtual void parseFirstLine(const QString& line) = 0;
    [[noreturn]] void fail();

private:
    void parseField(const QString& line);

    HTTPFields m_fields;
    int m_state = HeadIncomplete;
    bool m_firstLineSeen = false;
    QByteArray m_buffer;
    // Where to resume looking for CR LF, so byte-by-byte feeding stays linear.
    qsizetype m_scanFrom = 0;
    qsizetype m_headSize = 0;
};

class HTTPRequestParser : public HTTPParser {
public:
    QString method() const { return m_method; }
    QString path() const { return m_path; }
    QString version() const { return m_version; }
    const HttpParameters& parameters() const { return m_parameters; }

protected:
    void parseFirstLine(const QString& line) override;

private:
    QString m_method;
    QString m_path;
    QString m_version;
    HttpParameters m_parameters;
};

class HTTPResponseParser : public HTTPParser {
protected:
    // Peers' answers are judged by their body alone, whatever the status.
    void parseFirstLine(const QString&) override {}
};

// Head builder for the RMX exchange.
class HTTPHeader {
public:
    virtual ~HTTPHeader();

    bool hasField(const QString& name) const;
    // Throws HTTPParser::InvalidHeader when there is no such field.
    QString value(const QString& name) const;
    // Appends; an existing field of the same name stays.
    void setValue(const QString& name, const QString& value);
    QByteArray toBytes() const;

protected:
    explicit HTTPHeader(const QString& firstLine);

private:
    QString m_firstLine;
    HTTPFields m_fields;
};

class HTTPRequestHeader : public HTTPHeader {
public:
    HTTPRequestHeader(const QString& method, const QString& path);
};

class HTTPResponseHeader : public HTTPHeader {
public:
    HTTPResponseHeader(int code, const QString& reason);
};
