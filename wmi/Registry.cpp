/*
 * Keeps a case-insensitive tree of keys with named string values, stored in the text syntax of
 * registry export files. Keys live in a sorted map indexed by the lower-cased path, which keeps
 * the first spelling seen. Sorting lets prefix scans find a key's descendants. load parses a file
 * into this map, text writes it back in the same syntax, and save replaces the file through a
 * temporary copy. RegistryLock holds an exclusive advisory lock on a companion file so that
 * processes can serialise a load-modify-save cycle. registryLocation chooses the file.
 */
#include "wmi/Registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace wmi {
namespace {

constexpr const char* defaultRegistryFile = "/var/lib/scout/registry.reg";

// Byte-wise case folding, used for every key path and value name comparison. It keeps the length
// unchanged.
std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// The inverse of unquote. Line breaks become \n and \r, and backslash and quote get a backslash
// before them, so every value fits on one quoted line.
std::string escape(std::string_view text) {
    std::string result;
    for (const char c : text) {
        if (c == '\n') {
            result += "\\n";
            continue;
        }
        if (c == '\r') {
            result += "\\r";
            continue;
        }
        if (c == '\\' || c == '"')
            result += '\\';
        result += c;
    }
    return result;
}

// Reads a quoted text starting at pos (on the opening quote); pos ends after the closing quote.
std::optional<std::string> unquote(std::string_view line, std::size_t& pos) {
    if (pos >= line.size() || line[pos] != '"')
        return std::nullopt;
    std::string result;
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return result;
        }
        if (c == '\\') {
            if (++pos == line.size())
                return std::nullopt;
            c = line[pos];
            c = c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        }
        result += c;
    }
    return std::nullopt;
}

// Rejects empty paths, line breaks, and empty segments. "A\B" passes, while "\A", "A\" and "A\\B"
// fail.
bool validPath(std::string_view path) {
    if (path.empty() || path.find_first_of("\r\n") != std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (true) {
        const auto end = path.find('\\', start);
        if (end == start)
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
        if (start == path.size())
            return false;
    }
}

} // namespace

// A file that does not exist yields an empty registry. A file that exists but cannot be opened, or
// whose existence cannot be checked, is an error.
std::optional<Registry> Registry::load(const std::filesystem::path& file, std::string* error) {
    Registry registry;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec) && !ec)
            return registry;
        if (error)
            *error = "cannot read " + file.string();
        return std::nullopt;
    }
    std::string line;
    std::string current;
    int number = 0;
    // Messages read "file:line: message", with the 1-based number of the line being read.
    const auto fail = [&](const std::string& message) -> std::optional<Registry> {
        if (error)
            *error = file.string() + ":" + std::to_string(number) + ": " + message;
        return std::nullopt;
    };
    while (std::getline(stream, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines, ';' comments and the header line are skipped wherever they appear.
        if (line.empty() || line.front() == ';' || line.starts_with("Windows Registry Editor"))
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return fail("malformed key line");
            // A key line makes its key and all ancestors exist even when no values follow it.
            current = line.substr(1, line.size() - 2);
            if (!registry.createKey(current))
                return fail("invalid key path");
            continue;
        }
        if (current.empty())
            return fail("value outside of a key");
        std::size_t pos = 0;
        std::string name;
        // '@' is the default value, stored under the empty name.
        if (line.front() == '@') {
            pos = 1;
        } else {
            auto quoted = unquote(line, pos);
            if (!quoted)
                return fail("malformed value name");
            name = std::move(*quoted);
        }
        if (pos >= line.size() || line[pos] != '=')
            return fail("expected '='");
        ++pos;
        auto value = unquote(line, pos);
        // Only quoted string values are accepted, and they must end the line, so typed forms such
        // as dword: fail.
        if (!value || pos != line.size())
            return fail("malformed value");
        // current already passed createKey, so this succeeds. A later line with the same name in
        // any case replaces the earlier value.
        registry.setValue(current, name, *value);
    }
    return registry;
}

// Keys come out in lower-cased path order, so a parent always precedes its children ("a" sorts
// before "a\b"). Values keep insertion order.
std::string Registry::text() const {
    std::ostringstream out;
    out << "Windows Registry Editor Version 5.00\n";
    for (const auto& [id, key] : keys_) {
        out << "\n[" << key.path << "]\n";
        for (const auto& [name, value] : key.values) {
            if (name.empty())
                out << "@";
            else
                out << '"' << escape(name) << '"';
            out << "=\"" << escape(value) << "\"\n";
        }
    }
    return out.str();
}

bool Registry::save(const std::filesystem::path& file) const {
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    auto temporary = file;
    // The process id in the name keeps concurrent writers from sharing one temporary file.
    temporary += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        stream << text();
        stream.flush();
        if (!stream) {
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    // The rename replaces the target in one step, so readers see either the old text or the new
    // text.
    std::filesystem::rename(temporary, file, ec);
    if (ec)
        std::filesystem::remove(temporary, ec);
    return !ec;
}

bool Registry::hasKey(std::string_view path) const {
    return keys_.contains(lower(path));
}

// "A\B\C" ensures "a", "a\b" and "a\b\c". try_emplace leaves existing keys, their values and their
// first spelling untouched.
bool Registry::createKey(std::string_view path) {
    if (!validPath(path))
        return false;
    for (std::size_t end = 0; end != std::string_view::npos;) {
        end = path.find('\\', end + 1);
        const auto part = path.substr(0, end);
        keys_.try_emplace(lower(part), Key{std::string(part), {}});
    }
    return true;
}

// Fails only when the key itself is absent. Appending the backslash to the prefix keeps a sibling
// like "ab" when deleting "a".
bool Registry::deleteTree(std::string_view path) {
    const auto id = lower(path);
    if (!keys_.erase(id))
        return false;
    const auto prefix = id + "\\";
    for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.starts_with(prefix);)
        it = keys_.erase(it);
    return true;
}

// An empty name reads the default value written as '@'.
std::optional<std::string> Registry::value(std::string_view path, std::string_view name) const {
    const auto key = keys_.find(lower(path));
    if (key == keys_.end())
        return std::nullopt;
    const auto nameId = lower(name);
    for (const auto& [valueName, value] : key->second.values)
        if (lower(valueName) == nameId)
            return value;
    return std::nullopt;
}

// Creates the key and its ancestors if needed, and returns false only for an invalid path.
bool Registry::setValue(std::string_view path, std::string_view name, std::string_view value) {
    if (!createKey(path))
        return false;
    auto& values = keys_.at(lower(path)).values;
    const auto nameId = lower(name);
    const auto found =
        std::ranges::find_if(values, [&](const auto& v) { return lower(v.first) == nameId; });
    if (found != values.end())
        found->second = value;
    else
        values.emplace_back(name, value);
    return true;
}

// Direct children only, in their stored spelling. Under "A" with "A\B", "A\B\C" and "A\D", it
// returns "B" and "D". An unknown path gives none.
std::vector<std::string> Registry::subkeys(std::string_view path) const {
    std::vector<std::string> names;
    const auto prefix = lower(path) + "\\";
    for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.starts_with(prefix);
         ++it) {
        // lower keeps the length unchanged, so the size of the lower-cased prefix also indexes the
        // stored spelling.
        const auto rest = std::string_view(it->second.path).substr(prefix.size());
        if (rest.find('\\') == std::string_view::npos)
            names.emplace_back(rest);
    }
    return names;
}

std::vector<std::string> Registry::keys() const {
    std::vector<std::string> paths;
    for (const auto& [id, key] : keys_)
        paths.push_back(key.path);
    return paths;
}

// Blocks until the exclusive lock is granted, and the lock lasts until the descriptor is closed in
// the destructor. If open or flock fails, fd_ is -1 and no lock is held.
RegistryLock::RegistryLock(const std::filesystem::path& file) {
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);
    auto lockFile = file;
    lockFile += ".lock";
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RegistryLock::~RegistryLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

// An environment variable, when set and non-empty, overrides the default file.
std::filesystem::path registryLocation() {
    const char* setting = std::getenv("SCOUT_REGISTRY");
    return setting && *setting ? std::filesystem::path(setting)
                               : std::filesystem::path(defaultRegistryFile);
}

} // namespace wmi
