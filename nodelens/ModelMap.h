#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace wmi {
class Registry;
}

namespace nodelens {

// Driver (model) name to the model identifier that selects the USB device.
using ModelMap = std::map<std::string, std::string>;

// Every "Model" element with both a "Name" and an "Mdl" child; the first of a name wins. Empty
// when the file is missing or malformed. Needs an XmlPlatform.
ModelMap loadModelMap(const std::filesystem::path& file);

// The vendor's own installation, when the registry names one whose key occurs in the driver
// name, wins over the supported-models map; both compare case-sensitively.
std::optional<std::string> findModelName(const std::string& driver, const ModelMap& models,
                                         const wmi::Registry* registry);

// Where the vendor's software lists its installations, one subkey each.
inline constexpr const char* vendorRegistryKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Pravix\\Vantrex";

} // namespace nodelens
