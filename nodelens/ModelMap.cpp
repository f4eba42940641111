/*
 * Finds the model identifier for a printer driver. The first vendor installation in the registry
 * whose subkey name occurs in the driver name, and whose OPTS.dat next to its PXPath gives a
 * non-empty model, wins. Otherwise the driver name is looked up exactly in the map loaded from the
 * supported-models XML file.
 */
#include "nodelens/ModelMap.h"

#include "nodelens/ProfileFile.h"
#include "nodelens/XmlDocument.h"
#include "wmi/Registry.h"

namespace nodelens {
namespace {

// The fixed text buffers of the vendor's interfaces: 255 bytes with the terminating zero.
constexpr std::size_t textLimit = 254;

std::optional<std::string> modelFromVendorInstallation(const std::string& driver,
                                                       const wmi::Registry& registry) {
    // Subkeys are tried in the order the registry lists them; a subkey that is unusable, or that
    // gives an empty model, moves on to the next one.
    for (const auto& subkey : registry.subkeys(vendorRegistryKey)) {
        if (driver.find(subkey) == std::string::npos)
            continue;
        const auto path = registry.value(std::string(vendorRegistryKey) + "\\" + subkey, "PXPath");
        if (!path || path->size() > textLimit)
            continue;
        // The directory is everything up to and including the last '/'; for example,
        // "/opt/v/bin/px" gives "/opt/v/bin/OPTS.dat". No slash, or a slash only at index 0, skips
        // the entry.
        const auto separator = path->rfind('/');
        if (separator == std::string::npos || separator == 0)
            continue;
        auto model = readProfileString(path->substr(0, separator + 1) + "OPTS.dat", "Model", "MDL");
        // A longer model is cut to 254 characters so it fits the vendor's 255-byte buffers.
        if (model.size() > textLimit)
            model.resize(textLimit);
        if (!model.empty())
            return model;
    }
    return std::nullopt;
}

} // namespace

// A file that fails to load gives an empty map, not an error.
ModelMap loadModelMap(const std::filesystem::path& file) {
    ModelMap models;
    XmlDocument document;
    if (!document.load(file))
        return models;
    const auto tag = xmlName("Model");
    const auto* list = document.document()->getElementsByTagName(tag.c_str());
    for (std::size_t i = 0; i < list->getLength(); ++i) {
        const auto* name = firstChildElement(list->item(i), "Name");
        const auto* mdl = firstChildElement(list->item(i), "Mdl");
        // try_emplace leaves an existing key alone, so the first Model element with a given Name
        // wins.
        if (name && mdl)
            models.try_emplace(textOf(name), textOf(mdl));
    }
    return models;
}

std::optional<std::string> findModelName(const std::string& driver, const ModelMap& models,
                                         const wmi::Registry* registry) {
    // A null registry skips the vendor lookup and uses only the map.
    if (registry)
        if (auto model = modelFromVendorInstallation(driver, *registry))
            return model;
    const auto found = models.find(driver);
    if (found == models.end())
        return std::nullopt;
    return found->second;
}

} // namespace nodelens
