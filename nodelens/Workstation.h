#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nodelens {

// The text without the white space around it.
std::string_view trim(std::string_view text);

// A workstation described by a fixture file (format: README.md beside this file): the spooler's
// printers, and the USB devices that the simulated "libUsbGate.so" serves.
struct FixturePrinter {
    std::string name;
    std::string port;
    std::string driver;
};

struct FixtureDevice {
    enum class Handle { Always, Never, SecondTry };

    std::string model;
    std::array<std::uint8_t, 8> status{};
    std::string modelId;
    std::string tonerId;
    // Empty when the device has no status file.
    std::filesystem::path statusFile;
    Handle handle = Handle::Always;
    // Requests that stall: (request, value); a value of nullopt stalls every value.
    std::vector<std::pair<std::uint8_t, std::optional<std::uint16_t>>> failures;
    // When set, every request is appended to this file as "request value length".
    std::filesystem::path requestLog;
};

struct Workstation {
    std::vector<FixturePrinter> printers;
    std::vector<FixtureDevice> devices;
};

// Relative file names are taken from the fixture file's directory. The error names the line.
std::optional<Workstation> loadWorkstation(const std::filesystem::path& file, std::string* error);

// The fixture this workstation is set to: the setting SCOUT_WORKSTATION, nullopt when unset.
std::optional<std::filesystem::path> workstationSetting();

} // namespace nodelens
