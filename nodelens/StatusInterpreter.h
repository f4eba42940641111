#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "nodelens/NotifyStruct.h"

namespace nodelens {

class XmlDocument;

// The bytes of a "[xx][xx]..." pattern or mask; count tells how many groups were given.
struct StatusPattern {
    std::array<std::uint8_t, 8> bytes{};
    std::size_t count = 0;
};

StatusPattern parseStatusPattern(std::string_view text);

struct StatusResult {
    std::string word;
    std::string tooltip;
};

// The status word and tooltip of a port from its status bytes and the printer's status file.
// nullopt when a connected printer's state cannot be confirmed by an entry of its status file.
// Toners the status file does not list get level 255 in the record's reversed status copy.
std::optional<StatusResult> interpretStatus(XmlDocument* document,
                                            const std::filesystem::path& statusFile,
                                            NotifyStruct& record);

// Records the last status of a port in "Status.ini"; failures are of no consequence.
void writeStatusRecord(const std::filesystem::path& statusIni, const std::string& port,
                       const std::string& driver, const std::array<std::uint8_t, 8>& status);

} // namespace nodelens
