#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nodelens {

// Profile (ini) files: "[Section]" lines and "key=value" lines. Section and key names compare
// without regard to case; surrounding blanks and one pair of surrounding quotes are dropped from
// values.

// The value, or the empty text when the file, section or key is missing.
std::string readProfileString(const std::filesystem::path& file, std::string_view section,
                              std::string_view key);

// Sets the key, creating the file and the section when missing. Line breaks in the texts become
// blanks and '=' in the key is replaced, so a value can never break the file's structure. The
// file is replaced as a whole, so readers never see half of it.
bool writeProfileString(const std::filesystem::path& file, std::string_view section,
                        std::string_view key, std::string_view value);

} // namespace nodelens
