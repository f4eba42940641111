/*
 * Parses WMI object path text into ObjectPath and renders it back. parseObjectPath first splits
 * off an optional server and namespace prefix at the first colon outside quotes. A PathReader then
 * walks the rest: a class identifier, then either '=' with an implied key or '@', or '.' with
 * comma-separated Name=value pairs. Parsing fails unless all input is consumed. relativePath
 * escapes string keys, so parseObjectPath reads its output back to the same class and keys.
 */
#include "wmi/ObjectPath.h"

#include <cctype>
#include <charconv>

#include "wmi/ClassObject.h"

namespace wmi {
namespace {

bool isIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A forward-only cursor over the text after the prefix. Callers give up on the whole path when a
// read fails, so a failed read may leave pos_ anywhere.
class PathReader {
public:
    explicit PathReader(std::string_view text) : text_(text) {}

    bool atEnd() const { return pos_ == text_.size(); }
    bool take(char c) {
        if (atEnd() || text_[pos_] != c)
            return false;
        ++pos_;
        return true;
    }

    // Needs a letter or underscore first, then letters, digits and underscores. "Disk_1.Id" yields
    // "Disk_1" and stops at the '.'.
    std::optional<std::string> identifier() {
        if (atEnd() || !isIdentifierStart(text_[pos_]))
            return std::nullopt;
        const auto start = pos_;
        while (!atEnd() && isIdentifierChar(text_[pos_]))
            ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    // A value is either a quoted string or a signed decimal integer that fits in int64.
    std::optional<ObjectPath::KeyValue> value() {
        if (atEnd())
            return std::nullopt;
        if (take('"'))
            return quoted();
        const auto start = pos_;
        if (!atEnd() && (text_[pos_] == '-' || text_[pos_] == '+'))
            ++pos_;
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        std::int64_t number = 0;
        // from_chars rejects a leading '+', so it is stepped over. "-5" gives -5 and "+7" gives 7.
        // A lone sign, no digits, or an out-of-range number fails.
        const char* first = text_.data() + start + (text_[start] == '+' ? 1 : 0);
        const char* last = text_.data() + pos_;
        const auto [end, error] = std::from_chars(first, last, number);
        if (error != std::errc() || end != last)
            return std::nullopt;
        return number;
    }

private:
    // Called after the opening quote. A backslash takes the next character literally, so \" adds a
    // quote. A missing closing quote or a trailing backslash fails.
    std::optional<ObjectPath::KeyValue> quoted() {
        std::string result;
        while (!atEnd()) {
            char c = text_[pos_++];
            if (c == '"')
                return result;
            if (c == '\\') {
                if (atEnd())
                    return std::nullopt;
                c = text_[pos_++];
            }
            result += c;
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// The position of the ':' that ends the namespace part, or npos; quoted key values may
// contain ':' themselves.
std::size_t namespaceEnd(std::string_view text) {
    // A backslash inside quotes skips the escaped character, so \" does not end the quoted text.
    // "root:C" yields 4, while C.K="a:b" yields npos.
    bool inQuotes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuotes && c == '\\')
            ++i;
        else if (c == '"')
            inQuotes = !inQuotes;
        else if (!inQuotes && c == ':')
            return i;
    }
    return std::string_view::npos;
}

// Forward slashes count as separators. "//srv/root/ns" gives server "srv" and nameSpace "root\ns".
// An empty server name, or a server with no namespace after it, fails.
bool parsePrefix(std::string_view prefix, ObjectPath& path) {
    std::string normalised(prefix);
    for (char& c : normalised)
        if (c == '/')
            c = '\\';
    if (normalised.starts_with("\\\\")) {
        const auto serverEnd = normalised.find('\\', 2);
        if (serverEnd == std::string::npos || serverEnd == 2)
            return false;
        path.server = normalised.substr(2, serverEnd - 2);
        normalised = normalised.substr(serverEnd + 1);
    }
    if (normalised.empty())
        return false;
    path.nameSpace = normalised;
    return true;
}

std::string keyText(const ObjectPath::KeyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    return std::to_string(std::get<std::int64_t>(value));
}

} // namespace

std::optional<ObjectPath> parseObjectPath(std::string_view text) {
    ObjectPath path;
    if (const auto colon = namespaceEnd(text); colon != std::string_view::npos) {
        if (!parsePrefix(text.substr(0, colon), path))
            return std::nullopt;
        text.remove_prefix(colon + 1);
    }
    PathReader reader(text);
    auto className = reader.identifier();
    if (!className)
        return std::nullopt;
    path.className = std::move(*className);
    if (reader.take('=')) {
        if (reader.take('@')) {
            path.singleton = true;
        } else {
            auto value = reader.value();
            if (!value)
                return std::nullopt;
            // The implied key of "Class=value" is stored with an empty name, which info() reports
            // as HasImpliedKey.
            path.keys.push_back({"", std::move(*value)});
        }
    } else if (reader.take('.')) {
        do {
            auto name = reader.identifier();
            if (!name || !reader.take('='))
                return std::nullopt;
            // Key names are compared case-insensitively, so "C.a=1,A=2" fails as a duplicate.
            for (const auto& key : path.keys)
                if (equalsIgnoreCase(key.name, *name))
                    return std::nullopt;
            auto value = reader.value();
            if (!value)
                return std::nullopt;
            path.keys.push_back({std::move(*name), std::move(*value)});
        } while (reader.take(','));
    }
    // Leftover text fails the parse, as in "C.k=1 x" or "C=@x".
    if (!reader.atEnd())
        return std::nullopt;
    return path;
}

// "C" gives IsClassRef. "C=5" gives IsInstRef|HasImpliedKey. "C=@" gives IsInstRef|IsSingleton.
// "\\s\ns:C.a=1,b=2" gives HasMachineName|IsInstRef|IsCompound.
unsigned ObjectPath::info() const {
    unsigned flags = 0;
    if (!server.empty())
        flags |= HasMachineName;
    if (keys.empty() && !singleton)
        flags |= IsClassRef;
    else
        flags |= IsInstRef;
    if (keys.size() > 1)
        flags |= IsCompound;
    if (keys.size() == 1 && keys.front().name.empty())
        flags |= HasImpliedKey;
    if (singleton)
        flags |= IsSingleton;
    return flags;
}

std::string ObjectPath::joinedKeyText() const {
    std::string joined;
    // Follows key order, so the keys "ab" and 12 give "ab12".
    for (const auto& key : keys)
        joined += keyText(key.value);
    return joined;
}

// Server and namespace are left out. For example, keys a=1 and b="x\"y" render as C.a=1,b="x\"y",
// and an implied key renders as C=1.
std::string ObjectPath::relativePath() const {
    std::string result = className;
    if (singleton)
        return result + "=@";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        result += i == 0 ? (keys[i].name.empty() ? "" : ".") : ",";
        if (!keys[i].name.empty())
            result += keys[i].name;
        result += '=';
        if (const auto* text = std::get_if<std::string>(&keys[i].value)) {
            result += '"';
            for (const char c : *text) {
                if (c == '"' || c == '\\')
                    result += '\\';
                result += c;
            }
            result += '"';
        } else {
            result += keyText(keys[i].value);
        }
    }
    return result;
}

} // namespace wmi
