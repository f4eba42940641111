#pragma once

#include <QByteArray>
#include <QString>
#include <string>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
class DOMElement;
class DOMNode;
XERCES_CPP_NAMESPACE_END

namespace TAVO::xml {

// Initialises the XML libraries once per process; every entry point that parses calls it.
void initialize();

// Xerces text <-> Qt text.
QString toQString(const XMLCh* text);

class XStr {
public:
    explicit XStr(const QString& text) : text_(text.toStdU16String()) {}
    explicit XStr(const char* text) : text_(QString::fromUtf8(text).toStdU16String()) {}
    operator const XMLCh*() const { return reinterpret_cast<const XMLCh*>(text_.c_str()); }

private:
    std::u16string text_;
};

// Parses a document from bytes in any encoding the declaration or byte order names.
// External DTDs and entities are never loaded. Not well-formed bytes throw ParseError;
// the caller owns (release()s) the returned document.
struct ParseError {
    QString message;
};
xercesc::DOMDocument* parse(const QByteArray& bytes);

// The document as UTF-16LE bytes without byte-order mark, starting with the XML declaration.
QByteArray serializeUtf16(xercesc::DOMDocument* document);

// Creates an empty document whose root element is `rootName`.
xercesc::DOMDocument* createDocument(const QString& rootName);

// Appends <name>text</name> to `parent` (an empty element when text is empty) and returns it.
xercesc::DOMElement* appendElement(xercesc::DOMElement* parent, const QString& name,
                                   const QString& text = {});

// Whole text content of a node.
QString textContent(const xercesc::DOMNode* node);

// Escapes text for element content and attribute values.
QString escape(const QString& text);

} // namespace TAVO::xml
