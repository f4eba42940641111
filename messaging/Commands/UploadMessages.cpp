/*
 * Lays out the upload request's file as base64 text in one Data element with a filename attribute,
 * and the response's path as a Path element, using the DOM packet classes. Each toXml first
 * creates a fresh document seeded by the base class, then adds its own element before the base
 * class serializes it.
 */
#include "messaging/Commands/UploadMessages.h"

#include "messaging/Xml.h"

#include <xercesc/dom/DOM.hpp>

using namespace xercesc;

void CmdWebUploadTemporaryFileRequest::fromXml(const QByteArray& bytes) {
    RequestPacket::fromXml(bytes);
    fileName.clear();
    data.clear();
    DOMNodeList* list = root()->getElementsByTagName(TAVO::xml::XStr("Data"));
    // Zero or several Data elements leave fileName and data empty instead of failing.
    if (list->getLength() != 1)
        return;
    auto* element = static_cast<DOMElement*>(list->item(0));
    fileName = TAVO::xml::toQString(element->getAttribute(TAVO::xml::XStr("filename")));
    data = QByteArray::fromBase64(TAVO::xml::textContent(element).toLatin1());
}

void CmdWebUploadTemporaryFileRequest::toXml(QByteArray& out) {
    createDocument();
    DOMElement* element = addElement(QStringLiteral("Data"), QString::fromLatin1(data.toBase64()));
    element->setAttribute(TAVO::xml::XStr("filename"), TAVO::xml::XStr(fileName));
    RequestPacket::toXml(out);
}

void CmdWebUploadTemporaryFileResponse::fromXml(const QByteArray& bytes) {
    ResponsePacket::fromXml(bytes);
    path = elementText(QStringLiteral("Path"));
}

void CmdWebUploadTemporaryFileResponse::toXml(QByteArray& out) {
    createDocument();
    addElement(QStringLiteral("Path"), path);
    ResponsePacket::toXml(out);
}
