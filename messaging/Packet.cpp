/*
 * Implements the DOM-backed packets and the base Packet defaults. A PacketDOM owns at most one
 * document and releases the previous one whenever it parses or creates another. Requests and
 * responses differ only in the root they create and the elements they seed it with. Subclass toXml
 * methods call createDocument, append their elements, then call PacketDOM::toXml, which serializes
 * as UTF-16. Responses read Result and Details leniently: a missing or repeated element gives
 * empty text, and a non-numeric Result gives 0.
 */
#include "messaging/Packet.h"

#include "messaging/Xml.h"

#include <xercesc/dom/DOM.hpp>

using namespace xercesc;

namespace TAVO {

QString Packet::command() const {
    throw WrongPacketFormat();
}
void Packet::setResult(int, const QString&) {
    throw WrongPacketFormat();
}
int Packet::result() const {
    throw WrongPacketFormat();
}
QString Packet::details() const {
    throw WrongPacketFormat();
}

PacketDOM::~PacketDOM() {
    releaseDocument();
}

void PacketDOM::releaseDocument() {
    if (document_)
        document_->release();
    document_ = nullptr;
}

void PacketDOM::fromXml(const QByteArray& bytes) {
    // Parses before releasing the current document, so a parse error leaves the packet's existing
    // document in place.
    DOMDocument* parsed = xml::parse(bytes);
    releaseDocument();
    document_ = parsed;
}

void PacketDOM::toXml(QByteArray& out) {
    // With no document yet, serializes a fresh one from createDocument. A packet that was never
    // filled therefore still yields its root, and for responses also Result and Details.
    if (!document_)
        createDocument();
    out = xml::serializeUtf16(document_);
}

DOMElement* PacketDOM::root() const {
    return document_ ? document_->getDocumentElement() : nullptr;
}

void PacketDOM::newDocument(const QString& rootName) {
    releaseDocument();
    document_ = xml::createDocument(rootName);
}

DOMElement* PacketDOM::addElement(const QString& name, const QString& text, const QString& id) {
    if (!document_)
        createDocument();
    DOMElement* element = document_->createElement(xml::XStr(name));
    element->appendChild(document_->createTextNode(xml::XStr(text)));
    if (!id.isEmpty())
        element->setAttribute(xml::XStr("ID"), xml::XStr(id));
    root()->appendChild(element);
    return element;
}

DOMElement* PacketDOM::singleElement(const QString& name) const {
    if (!root())
        return nullptr;
    DOMNodeList* list = root()->getElementsByTagName(xml::XStr(name));
    // getElementsByTagName searches all descendants, not only direct children, so a same-named
    // element nested deeper makes the match ambiguous and the result null.
    if (!list || list->getLength() != 1)
        return nullptr;
    return static_cast<DOMElement*>(list->item(0));
}

QString PacketDOM::elementText(const QString& name) const {
    return xml::textContent(singleElement(name));
}

QString PacketDOM::elementId(const QString& name) const {
    DOMElement* element = singleElement(name);
    if (!element)
        return {};
    const xml::XStr id("ID");
    if (!element->hasAttribute(id))
        return {};
    return xml::toQString(element->getAttribute(id));
}

void RequestPacket::createDocument() {
    newDocument(QStringLiteral("RMXRequest"));
    root()->setAttribute(xml::XStr("command"), xml::XStr(command_));
}

ResponsePacket::ResponsePacket(int code)
    : result_(code), details_(code == 0 ? QStringLiteral("OK") : QStringLiteral("Fail")) {}

void ResponsePacket::fromXml(const QByteArray& bytes) {
    PacketDOM::fromXml(bytes);
    result_ = toResultCode(elementText(QStringLiteral("Result")));
    details_ = elementText(QStringLiteral("Details"));
}

void ResponsePacket::createDocument() {
    newDocument(QStringLiteral("RMXResponse"));
    addElement(QStringLiteral("Result"), QString::number(result_));
    addElement(QStringLiteral("Details"), details_);
}

void ResponsePacket::setResult(int code, const QString& details) {
    result_ = code;
    details_ = details;
}

QByteArray emptyResponseBytes() {
    // Emits each UTF-16 code unit low byte first, giving little-endian bytes with no byte-order
    // mark; e.g. '<' (0x003C) becomes 0x3C, 0x00.
    const QString text = QString::fromUtf16(EmptyResponseText);
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        out.append(char(c.unicode() & 0xff));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

int toResultCode(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace TAVO
