/*
 * Implements the strict reader and the string-building writer behind the LMX adapters. The reader
 * parses once, checks the root name and records the root's element children. next and required
 * then consume those children front to back with a cursor, and finish rejects leftovers, so
 * elements must arrive in exactly the order the binding reads them. The writer accumulates the
 * root tag and the body as strings and joins them in finish, escaping attribute values and element
 * text.
 */
#include "messaging/LMXPacket.h"

#include "messaging/Xml.h"

#include <xercesc/dom/DOM.hpp>

using namespace xercesc;

namespace TAVO {

LmxReader::LmxReader(const QByteArray& bytes, const char* rootName)
    : rootName_(QString::fromLatin1(rootName)) {
    // Turns a syntax error into WrongPacketFormat, so badly formed bytes fail the same way as a
    // message with the wrong structure.
    try {
        document_ = xml::parse(bytes);
    } catch (const xml::ParseError& e) {
        throw WrongPacketFormat(e.message);
    }
    DOMElement* root = document_->getDocumentElement();
    if (xml::toQString(root->getTagName()) != rootName_) {
        const QString found = xml::toQString(root->getTagName());
        // A constructor that throws does not run the destructor, so the parsed document must be
        // released here before throwing.
        document_->release();
        throw WrongPacketFormat(
            QStringLiteral("Unexpected root element '%1', expected '%2'").arg(found, rootName_));
    }
    // Only element nodes are kept, so whitespace, text and comments between children never count
    // as unexpected elements.
    for (DOMNode* n = root->getFirstChild(); n; n = n->getNextSibling()) {
        if (n->getNodeType() == DOMNode::ELEMENT_NODE)
            children_.append(static_cast<DOMElement*>(n));
    }
}

LmxReader::~LmxReader() {
    document_->release();
}

QString LmxReader::attribute(const char* name, const QString& fallback) const {
    DOMElement* root = document_->getDocumentElement();
    const xml::XStr key(name);
    return root->hasAttribute(key) ? xml::toQString(root->getAttribute(key)) : fallback;
}

void LmxReader::allowAttributes(std::initializer_list<const char*> names) const {
    DOMNamedNodeMap* attributes = document_->getDocumentElement()->getAttributes();
    for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
        const QString name = xml::toQString(attributes->item(i)->getNodeName());
        bool known = false;
        for (const char* allowed : names)
            known = known || name == QLatin1String(allowed);
        if (!known)
            throw WrongPacketFormat(QStringLiteral("Unexpected attribute '%1'").arg(name));
    }
}

bool LmxReader::next(const char* name, QString& text) {
    // On a name mismatch the cursor does not move, so an optional element can be tried and the
    // same position then read under another name.
    if (position_ >= children_.size() ||
        xml::toQString(children_[position_]->getTagName()) != QLatin1String(name))
        return false;
    text = xml::textContent(children_[position_++]);
    return true;
}

QString LmxReader::required(const char* name) {
    QString text;
    if (!next(name, text))
        throw WrongPacketFormat(QStringLiteral("Missing element '%1'").arg(QLatin1String(name)));
    return text;
}

void LmxReader::finish() const {
    if (position_ < children_.size())
        throw WrongPacketFormat(QStringLiteral("Unexpected element '%1'")
                                    .arg(xml::toQString(children_[position_]->getTagName())));
}

LmxWriter::LmxWriter(const char* rootName, const QList<QPair<QString, QString>>& attributes)
    : rootName_(QString::fromLatin1(rootName)) {
    head_ = QLatin1Char('<') + rootName_;
    for (const auto& [name, value] : attributes)
        head_ += QStringLiteral(" %1=\"%2\"").arg(name, xml::escape(value));
}

void LmxWriter::element(const char* name, const QString& text) {
    body_ += QStringLiteral("<%1>%2</%1>\n").arg(QLatin1String(name), xml::escape(text));
}

QByteArray LmxWriter::finish() {
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + head_;
    // An empty body gives a self-closing root, e.g. <RMXRequest command="MGMTCloseApplication"/>.
    if (body_.isEmpty())
        text += QStringLiteral("/>\n");
    else
        text += QStringLiteral(">\n") + body_ + QStringLiteral("</%1>\n").arg(rootName_);
    return text.toUtf8();
}

} // namespace TAVO
