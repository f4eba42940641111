#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nodelens {

struct SpoolerPrinter {
    std::string name;
    // The port text in the form Windows gives it, e.g. "USB001" or "LPT1:".
    std::string port;
    std::string driver;
};

// The local print queues in the spooler's order: from the workstation fixture when the
// workstation is set to one, else from the CUPS scheduler. nullopt when they cannot be listed.
std::optional<std::vector<SpoolerPrinter>> listLocalPrinters();

// Port texts for device URIs, in the order the queues are listed: USB devices are numbered
// "USB001", "USB002", ... by first appearance, parallel and serial devices become "LPTn:" and
// "COMn:", other URIs stay as they are.
std::vector<std::string> portTexts(const std::vector<std::string>& deviceUris);

} // namespace nodelens
