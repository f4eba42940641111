#pragma once

#include "http/HTTPParser.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Head of a web-server message: "name: value" fields with case-insensitive look-up.
class HttpHeader {
public:
    virtual ~HttpHeader();

    bool isValid() const { return m_valid; }
    const HTTPFields& values() const { return m_values; }
    bool hasKey(const QString& key) const;
    // The first field of that name; empty when there is none.
    QString value(const QString& key) const;
    // Replaces the first field of that name, or appends one.
    void setValue(const QString& key, const QString& value);
    void addValue(const QString& key, const QString& value);

    // The field lines, each "name: value" and CR LF; empty for an invalid head.
    virtual QString toString() const;
    virtual int majorVersion() const = 0;
    virtual int minorVersion() const = 0;

protected:
    HttpHeader() = default;
    // Parses a whole head; the first failing line makes it invalid.
    bool parse(const QString& text);
    void setValid(bool valid) { m_valid = valid; }
    virtual bool parseLine(const QString& line, int number);

private:
    HTTPFields m_values;
    bool m_valid = true;
};

class HttpRequestHeader : public HttpHeader {
public:
    // The head's lines with their line ends, without the empty line that ends it.
    explicit HttpRequestHeader(const QString& headText);
    ~HttpRequestHeader() override;
    // Owns the uploaded files, so it is not copied.
    HttpRequestHeader(const HttpRequestHeader&) = delete;
    HttpRequestHeader& operator=(const HttpRequestHeader&) = delete;

    QString method() const { return m_method; }
    QString path() const { return m_path; }
    QString queryString() const { return m_queryString; }
    const HttpParameters& parameters() const { return m_parameters; }
    // Files of uploaded parts; deleted with this head.
    const QStringList& temporaryFiles() const { return m_temporaryFiles; }
    int majorVersion() const override { return m_majorVersion; }
    int minorVersion() const override { return m_minorVersion; }

    // Decodes a form body into the parameters, or hands a text/plain body to textOut. On
    // failure the parameters decoded so far stay.
    bool parseBody(const QByteArray& body, QString& textOut);

protected:
    bool parseLine(const QString& line, int number) override;

private:
    bool parseMultipart(const QByteArray& body);
    bool parsePart(const QByteArray& body, qsizetype start, qsizetype next);
    bool storeUpload(const QString& name, const QByteArray& content);

    QString m_method;
    QString m_path;
    QString m_queryString;
    HttpParameters m_parameters;
    QStringList m_temporaryFiles;
    int m_majorVersion = 0;
    int m_minorVersion = 0;
    qint64 m_uploadSecond = -1;
    int m_uploadCounter = 0;
};

class HttpResponseHeader : public HttpHeader {
public:
    HttpResponseHeader(int code, const QString& reason, int majorVersion = 1, int minorVersion = 1);

    int statusCode() const { return m_code; }
    QString reasonPhrase() const { return m_reason; }
    int majorVersion() const override { return m_majorVersion; }
    int minorVersion() const override { return m_minorVersion; }
    QString toString() const override;

private:
    int m_code;
    QString m_reason;
    int m_majorVersion;
    int m_minorVersion;
};
