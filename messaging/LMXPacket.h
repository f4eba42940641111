#pragma once

#include "messaging/Packet.h"

#include <QList>
#include <QString>

namespace TAVO {

// Structure-checked reading of the generated-style messages: the root's name, its attributes
// and its child elements in document order. Mismatches throw WrongPacketFormat.
class LmxReader {
public:
    LmxReader(const QByteArray& bytes, const char* rootName);
    ~LmxReader();
    LmxReader(const LmxReader&) = delete;
    LmxReader& operator=(const LmxReader&) = delete;

    // Value of an attribute of the root, or `fallback` when it is absent.
    QString attribute(const char* name, const QString& fallback) const;
    // Refuses any root attribute other than the listed ones.
    void allowAttributes(std::initializer_list<const char*> names) const;
    // Takes the next child element when it has this name.
    bool next(const char* name, QString& text);
    // Like next(), but the element must be there.
    QString required(const char* name);
    // Refuses child elements left unread.
    void finish() const;

private:
    xercesc::DOMDocument* document_;
    QList<xercesc::DOMElement*> children_;
    qsizetype position_ = 0;
    QString rootName_;
};

// Line-per-element UTF-8 writing of the same messages.
class LmxWriter {
public:
    LmxWriter(const char* rootName, const QList<QPair<QString, QString>>& attributes);
    void element(const char* name, const QString& text);
    QByteArray finish();

private:
    QString rootName_;
    QString head_;
    QString body_;
};

// Adapters exposing a hand-written binding class T through the packet operations.
// T provides: read(LmxReader&), write(LmxWriter&) const, a `rootAttributes()` list and
// for requests a `command` member, for responses `Result` and `Details` members.
template <typename T> class LMXPacket {
public:
    T data;

protected:
    void readLmx(const QByteArray& bytes, const char* rootName) {
        LmxReader reader(bytes, rootName);
        data.read(reader);
        reader.finish();
    }
    void writeLmx(QByteArray& out, const char* rootName) const {
        LmxWriter writer(rootName, data.rootAttributes());
        data.write(writer);
        out = writer.finish();
    }
};

template <typename T> class LMXRequest : public RequestPacket, public LMXPacket<T> {
public:
    LMXRequest() : RequestPacket(T().command) {}
    void fromXml(const QByteArray& bytes) override { this->readLmx(bytes, "RMXRequest"); }
    void toXml(QByteArray& out) override { this->writeLmx(out, "RMXRequest"); }
    QString command() const override { return this->data.command; }
};

template <typename T> class LMXResponse : public ResponsePacket, public LMXPacket<T> {
public:
    explicit LMXResponse(int code = 0) : ResponsePacket(code) {
        LMXResponse::setResult(code, ResponsePacket::details());
    }
    void fromXml(const QByteArray& bytes) override { this->readLmx(bytes, "RMXResponse"); }
    void toXml(QByteArray& out) override { this->writeLmx(out, "RMXResponse"); }
    void setResult(int code, const QString& details) override {
        this->data.Result = code;
        this->data.Details = details;
    }
    int result() const override { return this->data.Result; }
    QString details() const override { return this->data.Details; }
};

} // namespace TAVO
