#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wmi {

// The system registry kept in a text file, in the layout of exported registry files:
//
//   [HKEY_CLASSES_ROOT\CLSID\{...}]
//   @="default value"
//   "Name"="value"
//
// Key paths and value names compare without regard to letter case. Values are strings; '\\',
// '"' and line breaks in them are escaped.
class Registry {
public:
    // A missing file is an empty registry; nullopt when the file is unreadable or malformed.
    static std::optional<Registry> load(const std::filesystem::path& file, std::string* error);
    // Replaces the file as a whole, so readers never see half of it.
    bool save(const std::filesystem::path& file) const;
    std::string text() const;

    bool hasKey(std::string_view path) const;
    // Creates the key and its missing parents; false for a path with an empty part or a
    // line break.
    bool createKey(std::string_view path);
    // Removes the key and everything below it; false when there was no such key.
    bool deleteTree(std::string_view path);
    // The empty name is the key's default value.
    std::optional<std::string> value(std::string_view path, std::string_view name) const;
    bool setValue(std::string_view path, std::string_view name, std::string_view value);
    // Names of the direct subkeys, sorted without regard to case.
    std::vector<std::string> subkeys(std::string_view path) const;
    // Every key path, sorted.
    std::vector<std::string> keys() const;

private:
    struct Key {
        std::string path;
        std::vector<std::pair<std::string, std::string>> values;
    };
    std::map<std::string, Key> keys_;
};

// Holds an exclusive lock on a registry file for a read-modify-write between processes.
class RegistryLock {
public:
    explicit RegistryLock(const std::filesystem::path& file);
    ~RegistryLock();
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The registry file of this workstation: the setting SCOUT_REGISTRY, else the system default.
std::filesystem::path registryLocation();

} // namespace wmi
