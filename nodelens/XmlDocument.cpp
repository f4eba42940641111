/*
 * Wraps Xerces-C DOM parsing of local files behind a small API: XmlPlatform holds the library's
 * initialisation, XmlDocument owns one reusable parser set up never to validate or resolve
 * entities on its own, and free helpers search the resulting tree and convert names and text. An
 * XmlPlatform must be alive before an XmlDocument is built, because Impl's constructor creates the
 * Xerces parser. Each load() releases the previous document, so nodes taken from document() or the
 * helpers must not be used after the next load or after the XmlDocument is destroyed.
 */
#include "nodelens/XmlDocument.h"

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>

namespace nodelens {

using namespace xercesc;

XmlPlatform::XmlPlatform() {
    try {
        // Xerces counts Initialize calls, so several XmlPlatform objects can coexist; only a
        // successful call is matched by Terminate in the destructor.
        XMLPlatformUtils::Initialize();
        initialised_ = true;
    } catch (...) {
        initialised_ = false;
    }
}

XmlPlatform::~XmlPlatform() {
    if (initialised_)
        XMLPlatformUtils::Terminate();
}

namespace {

// Warnings are ignored; any error or fatal error marks the parse as failed, and resetErrors clears
// the mark before the next parse.
class ErrorCounter : public HandlerBase {
public:
    void warning(const SAXParseException&) override {}
    void error(const SAXParseException&) override { failed = true; }
    void fatalError(const SAXParseException&) override { failed = true; }
    void resetErrors() override { failed = false; }
    bool failed = false;
};

} // namespace

class XmlDocument::Impl {
public:
    Impl() {
        // Non-validating, namespace-unaware parsing that neither loads external DTDs nor resolves
        // entities by default.
        parser.setValidationScheme(XercesDOMParser::Val_Never);
        parser.setDoNamespaces(false);
        parser.setDoSchema(false);
        parser.setLoadExternalDTD(false);
        parser.setSkipDTDValidation(true);
        parser.setDisableDefaultEntityResolution(true);
        parser.setCreateEntityReferenceNodes(false);
        // The parser keeps a pointer to errors; members are destroyed in reverse order, so errors
        // outlives the parser.
        parser.setErrorHandler(&errors);
    }
    ErrorCounter errors;
    XercesDOMParser parser;
    bool loaded = false;
};

XmlDocument::XmlDocument() : impl_(std::make_unique<Impl>()) {}
XmlDocument::~XmlDocument() = default;

bool XmlDocument::load(const std::filesystem::path& file) {
    // Cleared first so that every early return leaves document() returning null.
    impl_->loaded = false;
    impl_->errors.resetErrors();
    std::error_code ec;
    // A missing path, a directory or a stat error (reported through ec, not thrown) fails before
    // Xerces is touched.
    if (!std::filesystem::is_regular_file(file, ec))
        return false;
    try {
        // Releases the document of the previous load.
        impl_->parser.resetDocumentPool();
        impl_->parser.parse(file.c_str());
    } catch (...) {
        return false;
    }
    // Success needs no reported error and a root element; an empty or failed parse may leave no
    // document or no root.
    impl_->loaded = !impl_->errors.failed && impl_->parser.getDocument() &&
                    impl_->parser.getDocument()->getDocumentElement();
    return impl_->loaded;
}

const DOMDocument* XmlDocument::document() const {
    return impl_->loaded ? impl_->parser.getDocument() : nullptr;
}

// Widens each byte to one char16_t unchanged, so only ASCII names come out as the same characters
// in UTF-16.
std::u16string xmlName(std::string_view name) {
    return std::u16string(name.begin(), name.end());
}

const DOMElement* firstDescendant(const DOMNode* scope, std::string_view name) {
    if (!scope)
        return nullptr;
    const auto tag = xmlName(name);
    const DOMNodeList* list = nullptr;
    // Scopes other than a document or an element give no list and so null.
    if (scope->getNodeType() == DOMNode::DOCUMENT_NODE)
        list = static_cast<const DOMDocument*>(scope)->getElementsByTagName(tag.c_str());
    else if (scope->getNodeType() == DOMNode::ELEMENT_NODE)
        list = static_cast<const DOMElement*>(scope)->getElementsByTagName(tag.c_str());
    if (!list || list->getLength() == 0)
        return nullptr;
    return static_cast<const DOMElement*>(list->item(0));
}

// Unlike firstDescendant, looks only at direct children and compares names exactly.
const DOMElement* firstChildElement(const DOMNode* parent, std::string_view name) {
    if (!parent)
        return nullptr;
    const auto tag = xmlName(name);
    for (auto* child = parent->getFirstChild(); child; child = child->getNextSibling())
        if (child->getNodeType() == DOMNode::ELEMENT_NODE &&
            XMLString::equals(child->getNodeName(), tag.c_str()))
            return static_cast<const DOMElement*>(child);
    return nullptr;
}

namespace {
std::string utf8(const XMLCh* text) {
    // Null and empty strings skip the transcoder and give an empty string.
    if (!text || !*text)
        return {};
    // length() excludes the terminator, so the result holds exactly the UTF-8 bytes.
    TranscodeToStr converted(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(converted.str()), converted.length());
}
} // namespace

std::string textOf(const DOMNode* node) {
    // getTextContent joins the text of all descendants, not just the first text child.
    return node ? utf8(node->getTextContent()) : "";
}

std::optional<std::string> attributeOf(const DOMElement* element, std::string_view name) {
    if (!element)
        return std::nullopt;
    // An absent attribute gives nullopt, while a present one with an empty value gives an empty
    // string.
    const auto* attribute = element->getAttributeNode(xmlName(name).c_str());
    if (!attribute)
        return std::nullopt;
    return utf8(attribute->getValue());
}

} // namespace nodelens
