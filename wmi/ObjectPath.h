#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wmi {

// A parsed WMI object path: [\\server\namespace:]Class[.Key=value,...|=value|=@].
struct ObjectPath {
    using KeyValue = std::variant<std::string, std::int64_t>;
    struct Key {
        // Empty for the implied key of "Class=value".
        std::string name;
        KeyValue value;
    };

    enum Info : unsigned {
        HasMachineName = 0x1,
        IsClassRef = 0x2,
        IsInstRef = 0x4,
        IsCompound = 0x8,
        HasImpliedKey = 0x10,
        IsSingleton = 0x20,
    };

    std::string server;
    std::string nameSpace;
    std::string className;
    std::vector<Key> keys;
    bool singleton = false;

    unsigned info() const;
    // The key values as text (integers in decimal), joined without separator.
    std::string joinedKeyText() const;
    // The relative path, strings quoted and escaped.
    std::string relativePath() const;
};

std::optional<ObjectPath> parseObjectPath(std::string_view text);

} // namespace wmi
