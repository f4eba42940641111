#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "nodelens/USBPrinterPort.h"

namespace nodelens {

using PrinterMap = std::map<std::string, std::shared_ptr<USBPrinterPort>>;

// The vendor's USB printers of this computer by printer name, each asked for its status, status
// file and identification, with its status word worked out. dir is the module's directory: it
// holds the supported-models file and receives the status files and "Status.ini". Needs an
// XmlPlatform.
PrinterMap collectPrinters(const std::filesystem::path& dir);

// The file name of a port's status file: characters that could lead out of the directory are
// replaced.
std::string statusFileName(const std::string& port);

} // namespace nodelens
