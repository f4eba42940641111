/*
 * Wraps the Xerces-C DOM library for Qt code: it parses bytes into a DOM document, serializes a
 * document back to UTF-16LE bytes, builds documents element by element, and converts and escapes
 * text. Every entry point that creates or parses a document first calls initialize(), which starts
 * the library once per process. Ownership of documents passes to the caller, and parse failures
 * come out as ParseError rather than as library exceptions.
 */
#include "messaging/Xml.h"

#include <memory>
#include <mutex>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

using namespace xercesc;

namespace TAVO::xml {

namespace {

// Turns the parser's first fatal error into an exception instead of a half-built document.
class ThrowingErrorHandler : public HandlerBase {
public:
    // Throwing from inside the callback stops the parse at the first fatal error; the line and
    // column are those the parser reports.
    void fatalError(const SAXParseException& e) override {
        throw ParseError{QStringLiteral("%1 (line %2, column %3)")
                             .arg(toQString(e.getMessage()))
                             .arg(e.getLineNumber())
                             .arg(e.getColumnNumber())};
    }
    // Non-fatal errors, such as validity problems, are deliberately ignored, so only
    // well-formedness decides whether parse() throws.
    void error(const SAXParseException&) override {}
};

// The function-local static is initialised once, thread-safely, on first use; callers must have
// run initialize() before that first call.
DOMImplementation* implementation() {
    static DOMImplementation* impl = DOMImplementationRegistry::getDOMImplementation(u"LS");
    return impl;
}

} // namespace

// std::call_once makes concurrent first callers wait until the single Initialize() call has
// finished.
void initialize() {
    static std::once_flag once;
    std::call_once(once, [] { XMLPlatformUtils::Initialize(); });
}

// A null pointer gives an empty QString; otherwise the text is read up to its terminating zero.
QString toQString(const XMLCh* text) {
    if (!text)
        return {};
    return QString::fromUtf16(text);
}

DOMDocument* parse(const QByteArray& bytes) {
    initialize();
    ThrowingErrorHandler handler;
    SecurityManager security;
    // Caps entity expansion at 1000, so documents that multiply entities fail instead of growing
    // without bound.
    security.setEntityExpansionLimit(1000);
    XercesDOMParser parser;
    parser.setErrorHandler(&handler);
    parser.setLoadExternalDTD(false);
    parser.setDisableDefaultEntityResolution(true);
    parser.setSecurityManager(&security);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.constData()),
                             XMLSize_t(bytes.size()), "message");
    try {
        parser.parse(source);
    } catch (const XMLException& e) {
        throw ParseError{toQString(e.getMessage())};
    } catch (const DOMException& e) {
        throw ParseError{toQString(e.getMessage())};
    }
    // Until adoptDocument the parser owns the tree and frees it when it is destroyed, so a throw
    // above leaves nothing for the caller to release.
    DOMDocument* document = parser.adoptDocument();
    // A document with no root element is released here before throwing, so no tree is leaked.
    if (!document || !document->getDocumentElement()) {
        if (document)
            document->release();
        throw ParseError{QStringLiteral("no root element")};
    }
    return document;
}

// The string returned by writeToString belongs to the caller and is freed with XMLString::release
// once it has been copied.
QByteArray serializeUtf16(DOMDocument* document) {
    initialize();
    std::unique_ptr<DOMLSSerializer, void (*)(DOMLSSerializer*)> writer(
        implementation()->createLSSerializer(), [](DOMLSSerializer* w) { w->release(); });
    XMLCh* text = writer->writeToString(document);
    QByteArray out;
    if (text) {
        // XMLCh holds UTF-16 code units in host order, which on a little-endian host already is
        // the wire form.
        static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
        // The byte count is code units times two; for example, 40 code units give 80 bytes.
        out = QByteArray(reinterpret_cast<const char*>(text),
                         qsizetype(XMLString::stringLen(text) * sizeof(XMLCh)));
        XMLString::release(&text);
    }
    return out;
}

DOMDocument* createDocument(const QString& rootName) {
    initialize();
    return implementation()->createDocument(nullptr, XStr(rootName), nullptr);
}

// The element is created by the parent's owner document because DOM nodes cannot be appended into
// another document; an empty text adds no text node, which gives <name/>.
DOMElement* appendElement(DOMElement* parent, const QString& name, const QString& text) {
    DOMDocument* document = parent->getOwnerDocument();
    DOMElement* element = document->createElement(XStr(name));
    if (!text.isEmpty())
        element->appendChild(document->createTextNode(XStr(text)));
    parent->appendChild(element);
    return element;
}

QString textContent(const DOMNode* node) {
    return node ? toQString(node->getTextContent()) : QString();
}

// Escapes &, <, > and " one character at a time; for example, a<"b" becomes a&lt;&quot;b&quot;,
// and any other character is copied unchanged.
QString escape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace TAVO::xml
