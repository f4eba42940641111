/*
 * Reads a workstation fixture into a Workstation of spooler printers and USB devices. The fixture
 * is a line-based text file of [printer] and [device] sections holding key = value lines.
 * loadWorkstation feeds each line to FixtureParser, which appends a new entry at each section
 * header and fills the last entry with the keys that follow. The first bad line ends loading with
 * a message naming the file and line number. After the last line, finish checks what single lines
 * cannot, and only then is the result returned. workstationSetting reads the environment variable
 * that names the fixture.
 */
#include "nodelens/Workstation.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace nodelens {

std::string_view trim(std::string_view text) {
    // isspace gets the byte as unsigned char, so bytes above 127 are never passed as negative
    // values.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

namespace {

// Accepts only text that is entirely a number in range for T. from_chars fails on overflow and on
// empty text, and the end check refuses trailing characters. Example: "1f" in base 16 gives 31,
// while "1fz" and "100" (256 overflows a byte) give nullopt.
template <class T> std::optional<T> number(std::string_view text, int base) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Splits on spaces and tabs, and runs of blanks produce no empty words. Example: " 1b  00 " gives
// "1b" and "00".
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    while (true) {
        text = trim(text);
        if (text.empty())
            return result;
        const auto end = text.find_first_of(" \t");
        result.push_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return result;
        text.remove_prefix(end);
    }
}

class FixtureParser {
public:
    explicit FixtureParser(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // An error text, empty on success.
    std::string line(std::string_view text) {
        text = trim(text);
        // Blank lines and lines starting with # or ; are comments.
        if (text.empty() || text.front() == '#' || text.front() == ';')
            return {};
        if (text.front() == '[') {
            // Section names must match exactly after trimming, so "[ printer ]" is unknown. Each
            // header adds a new entry, so two [device] headers make two devices.
            if (text == "[printer]") {
                section_ = Section::Printer;
                workstation.printers.emplace_back();
            } else if (text == "[device]") {
                section_ = Section::Device;
                workstation.devices.emplace_back();
            } else {
                return "unknown section " + std::string(text);
            }
            return {};
        }
        // Splits at the first '=', so a value may itself contain '='.
        const auto equals = text.find('=');
        if (equals == std::string_view::npos)
            return "expected key = value";
        const auto key = trim(text.substr(0, equals));
        const auto value = trim(text.substr(equals + 1));
        switch (section_) {
        case Section::Printer:
            return printerKey(workstation.printers.back(), key, value);
        case Section::Device:
            return deviceKey(workstation.devices.back(), key, value);
        // Keys before the first section header fall through to the error below.
        case Section::None:
            break;
        }
        return "key outside of a section";
    }

    // Checks what single lines cannot.
    std::string finish() const {
        // Done after all lines, because a name or port may come on any line of its section.
        for (const auto& printer : workstation.printers)
            if (printer.name.empty() || printer.port.empty())
                return "a printer needs a name and a port";
        for (const auto& device : workstation.devices)
            if (device.model.empty())
                return "a device needs a model";
        return {};
    }

    Workstation workstation;

private:
    enum class Section { None, Printer, Device };

    static std::string printerKey(FixturePrinter& printer, std::string_view key,
                                  std::string_view value) {
        // A repeated key overwrites the earlier value.
        if (key == "name")
            printer.name = value;
        else if (key == "port")
            printer.port = value;
        else if (key == "driver")
            printer.driver = value;
        else
            return "unknown printer key " + std::string(key);
        return {};
    }

    // Not static because status-file and log are joined to dir_, so relative names refer to the
    // fixture's directory. An absolute name replaces dir_, as path's operator/ does.
    std::string deviceKey(FixtureDevice& device, std::string_view key, std::string_view value) {
        if (key == "model")
            device.model = value;
        else if (key == "model-id")
            device.modelId = value;
        else if (key == "toner-id")
            device.tonerId = value;
        else if (key == "status-file")
            device.statusFile = dir_ / std::filesystem::path(std::string(value));
        else if (key == "log")
            device.requestLog = dir_ / std::filesystem::path(std::string(value));
        else if (key == "status")
            return statusBytes(device, value);
        else if (key == "handle")
            return handleMode(device, value);
        else if (key == "fail")
            return failures(device, value);
        else
            return "unknown device key " + std::string(key);
        return {};
    }

    // Exactly eight words are needed, each a hexadecimal byte from 0 to ff. Seven words, or a word
    // such as 100, give the error.
    static std::string statusBytes(FixtureDevice& device, std::string_view value) {
        const auto bytes = words(value);
        if (bytes.size() != device.status.size())
            return "status needs 8 hexadecimal bytes";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto byte = number<std::uint8_t>(bytes[i], 16);
            if (!byte)
                return "status needs 8 hexadecimal bytes";
            device.status[i] = *byte;
        }
        return {};
    }

    // Mode words are matched exactly, case included.
    static std::string handleMode(FixtureDevice& device, std::string_view value) {
        if (value == "always")
            device.handle = FixtureDevice::Handle::Always;
        else if (value == "never")
            device.handle = FixtureDevice::Handle::Never;
        else if (value == "second-try")
            device.handle = FixtureDevice::Handle::SecondTry;
        else
            return "handle is always, never or second-try";
        return {};
    }

    // Each word is a request code or a code:value pair, both decimal. Example: "2 13:1" adds (2,
    // any value) and (13, 1).
    static std::string failures(FixtureDevice& device, std::string_view value) {
        for (const auto word : words(value)) {
            const auto colon = word.find(':');
            // Without a colon, substr(0, npos) takes the whole word.
            const auto request = number<std::uint8_t>(word.substr(0, colon), 10);
            std::optional<std::uint16_t> requestValue;
            if (colon != std::string_view::npos) {
                requestValue = number<std::uint16_t>(word.substr(colon + 1), 10);
                if (!requestValue)
                    return "fail lists request or request:value numbers";
            }
            if (!request)
                return "fail lists request or request:value numbers";
            // Entries accumulate, so several fail lines add up.
            device.failures.emplace_back(*request, requestValue);
        }
        return {};
    }

    std::filesystem::path dir_;
    Section section_ = Section::None;
};

} // namespace

// error is optional; when given, it receives only the message of the first failure.
std::optional<Workstation> loadWorkstation(const std::filesystem::path& file, std::string* error) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        if (error)
            *error = "cannot read " + file.string();
        return std::nullopt;
    }
    FixtureParser parser(file.parent_path());
    int number = 0;
    // Numbering starts at 1 and counts comment and blank lines too, so the number in a message
    // matches the line in the file.
    for (std::string line; std::getline(stream, line);) {
        ++number;
        if (auto message = parser.line(line); !message.empty()) {
            if (error)
                *error = file.string() + ":" + std::to_string(number) + ": " + message;
            return std::nullopt;
        }
    }
    if (auto message = parser.finish(); !message.empty()) {
        if (error)
            *error = file.string() + ": " + message;
        return std::nullopt;
    }
    // The parser is not used afterwards, so its workstation is moved out rather than copied.
    return std::move(parser.workstation);
}

std::optional<std::filesystem::path> workstationSetting() {
    const char* setting = std::getenv("SCOUT_WORKSTATION");
    // An empty value counts as unset.
    if (!setting || !*setting)
        return std::nullopt;
    return std::filesystem::path(setting);
}

} // namespace nodelens
