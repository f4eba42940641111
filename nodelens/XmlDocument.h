#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <xercesc/dom/DOM.hpp>

namespace nodelens {

// Keeps the Xerces-C platform initialised for as long as it lives; nests with other users.
class XmlPlatform {
public:
    XmlPlatform();
    ~XmlPlatform();
    XmlPlatform(const XmlPlatform&) = delete;
    XmlPlatform& operator=(const XmlPlatform&) = delete;

    bool ok() const { return initialised_; }

private:
    bool initialised_ = false;
};

// One reusable, non-validating parser for local files. External entities and DTDs are never
// fetched: the files come from printers and other software.
class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // False when the file is missing, unreadable or not well-formed.
    bool load(const std::filesystem::path& file);
    // The document of the last successful load.
    const xercesc::DOMDocument* document() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The first element of that name below scope, in document order.
const xercesc::DOMElement* firstDescendant(const xercesc::DOMNode* scope, std::string_view name);
const xercesc::DOMElement* firstChildElement(const xercesc::DOMNode* parent, std::string_view name);
std::string textOf(const xercesc::DOMNode* node);
std::optional<std::string> attributeOf(const xercesc::DOMElement* element, std::string_view name);
// An element's name as UTF-16 for the DOM calls; names here are plain ASCII.
std::u16string xmlName(std::string_view name);

} // namespace nodelens
