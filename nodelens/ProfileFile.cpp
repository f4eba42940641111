/*
 * Reads and rewrites single keys in ini-style profile files, loading every line into memory first.
 * Reading and writing share the same line rules: a trimmed line that starts with '[' and holds a
 * ']' opens a section, another line with '=' is a key line, and every other line is carried along
 * untouched. Writing edits the in-memory line list by replacing, inserting or appending a line. It
 * then writes the whole list to a temporary file beside the target and renames that file over the
 * target.
 */
#include "nodelens/ProfileFile.h"

#include "nodelens/Workstation.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace nodelens {
namespace {

// Compares byte by byte through tolower, so only single-byte letters fold. The cast to unsigned
// char keeps bytes above 127 from reaching tolower as negative values.
bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Text after the first ']' is ignored, so "[Printers] ; note" names "Printers". A line with '['
// but no ']' is not a section, and it is read as a key line if it holds '='.
std::optional<std::string_view> sectionName(std::string_view line) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[')
        return std::nullopt;
    const auto end = line.find(']');
    if (end == std::string_view::npos)
        return std::nullopt;
    return trim(line.substr(1, end - 1));
}

// Splits at the first '=', so "a=b=c" has key "a", and the value keeps "b=c".
std::optional<std::string_view> keyOf(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    return trim(line.substr(0, equals));
}

// A missing or unreadable file yields no lines rather than an error, which lets writing create the
// file. A trailing carriage return is dropped so that files with CRLF endings compare the same
// way.
std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream stream(file, std::ios::binary);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// The key form is stricter: "a=b\nc" becomes "a_b c" as a key but "a=b c" as a value.
std::string singleLine(std::string_view text, bool key) {
    std::string result(text);
    for (char& c : result) {
        if (c == '\r' || c == '\n')
            c = ' ';
        else if (key && c == '=')
            c = '_';
    }
    return result;
}

} // namespace

std::string readProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key) {
    // A section may appear more than once, and each header switches the state, so a key is looked
    // up in every instance and the first match in file order wins.
    bool inSection = false;
    for (const auto& line : readLines(file)) {
        if (const auto name = sectionName(line)) {
            inSection = sameName(*name, section);
            continue;
        }
        const auto lineKey = keyOf(line);
        if (!inSection || !lineKey || !sameName(*lineKey, key))
            continue;
        // The '=' is known to exist here because keyOf succeeded.
        auto value = trim(std::string_view(line).substr(line.find('=') + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

bool writeProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value) {
    const auto entry = singleLine(key, true) + "=" + singleLine(value, false);
    auto lines = readLines(file);
    // Holds one past the last non-blank line of the matching section, so a new key lands after the
    // section's content and not after trailing blanks or the next header.
    std::optional<std::size_t> sectionEnd;
    bool inSection = false;
    bool written = false;
    for (std::size_t i = 0; i < lines.size() && !written; ++i) {
        if (const auto name = sectionName(lines[i])) {
            inSection = sameName(*name, section);
            if (inSection)
                sectionEnd = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        if (!trim(lines[i]).empty())
            sectionEnd = i + 1;
        const auto lineKey = keyOf(lines[i]);
        // Keys are stored in sanitized form, so the lookup sanitizes the same way to find them
        // again.
        if (lineKey && sameName(*lineKey, singleLine(key, true))) {
            lines[i] = entry;
            written = true;
        }
    }
    // With no matching section anywhere, a new section and its key are appended at the end of the
    // file.
    if (!written && sectionEnd)
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*sectionEnd), entry);
    else if (!written) {
        lines.push_back("[" + singleLine(section, false) + "]");
        lines.push_back(entry);
    }

    auto temporary = file;
    // Process and thread ids in the name keep concurrent writers from sharing one temporary file.
    temporary += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(::gettid());
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        for (const auto& line : lines)
            stream << line << "\n";
        // Flushing before the check makes write errors still held in the buffer show up in the
        // stream state.
        stream.flush();
        if (!stream) {
            std::error_code ec;
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::error_code ec;
    // Renaming replaces the target in one step, so readers see either the old or the new content.
    std::filesystem::rename(temporary, file, ec);
    if (ec)
        std::filesystem::remove(temporary, ec);
    return !ec;
}

} // namespace nodelens
