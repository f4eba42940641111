#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <string>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
XERCES_CPP_NAMESPACE_END

namespace TAVO {

// A message that does not have the shape its class expects.
class WrongPacketFormat : public std::exception {
public:
    explicit WrongPacketFormat(QString message = {})
        : message(std::move(message)), what_(this->message.toStdString()) {}
    const char* what() const noexcept override { return what_.c_str(); }
    QString message;

private:
    std::string what_;
};

class Packet {
public:
    virtual ~Packet() = default;
    virtual void fromXml(const QByteArray& bytes) = 0;
    virtual void toXml(QByteArray& out) = 0;
    // Request and response operations; the base throws so that using one on the other fails.
    virtual QString command() const;
    virtual void setResult(int code, const QString& details);
    virtual int result() const;
    virtual QString details() const;
};

// A message backed by a DOM document, written as UTF-16LE.
class PacketDOM : public Packet {
public:
    PacketDOM() = default;
    ~PacketDOM() override;
    PacketDOM(const PacketDOM&) = delete;
    PacketDOM& operator=(const PacketDOM&) = delete;

    // Parses the bytes (UTF-8 or UTF-16); bytes that are not well-formed XML throw
    // xml::ParseError.
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;
    virtual void createDocument() = 0;

    xercesc::DOMDocument* document() const { return document_; }
    xercesc::DOMElement* root() const;

    // Appends <name ID="id">text</name> to the root; no ID attribute when id is empty.
    xercesc::DOMElement* addElement(const QString& name, const QString& text,
                                    const QString& id = {});
    // Text of the one element called `name` below the root; empty when there is none or several.
    QString elementText(const QString& name) const;
    // ID attribute of the one element called `name`; empty when absent or ambiguous.
    QString elementId(const QString& name) const;

protected:
    // Replaces the document by a new one with the given root element.
    void newDocument(const QString& rootName);

private:
    xercesc::DOMElement* singleElement(const QString& name) const;
    void releaseDocument();

    xercesc::DOMDocument* document_ = nullptr;
};

class RequestPacket : public PacketDOM {
public:
    explicit RequestPacket(QString command) : command_(std::move(command)) {}
    QString command() const override { return command_; }
    void createDocument() override;

private:
    QString command_;
};

class ResponsePacket : public PacketDOM {
public:
    explicit ResponsePacket(int code = 0);
    ResponsePacket(int code, QString details) : result_(code), details_(std::move(details)) {}

    void fromXml(const QByteArray& bytes) override;
    void createDocument() override;
    void setResult(int code, const QString& details) override;
    int result() const override { return result_; }
    QString details() const override { return details_; }

private:
    int result_;
    QString details_;
};

// The body of the response sent when a handler produced no response object.
inline constexpr char16_t EmptyResponseText[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?><RMXResponse/>";
QByteArray emptyResponseBytes();

// Reads a decimal integer the way response codes are read: anything else gives 0.
int toResultCode(const QString& text);

} // namespace TAVO
