/*
 * Gathers the local USB printers that have a known model into a map by printer name. The model map
 * and the registry are loaded once and shared by every printer. Each port is queried in a fixed
 * order, its notify record is built, and a status word is derived from its status file, with
 * PRTSTATUSUNKNOWN as the fallback.
 */
#include "nodelens/PrinterCollection.h"

#include <optional>
#include <string_view>

#include "nodelens/ModelMap.h"
#include "nodelens/Spooler.h"
#include "nodelens/StatusInterpreter.h"
#include "nodelens/XmlDocument.h"
#include "wmi/Registry.h"

namespace nodelens {
namespace {

constexpr std::uint16_t replyBufferSize = 1000;

// Splits the port list on ';' or ' ' and returns true as soon as one piece contains "USB",
// case-sensitively; for example, "LPT1; USB001" is true.
bool hasUsbPiece(std::string_view ports) {
    while (!ports.empty()) {
        const auto end = ports.find_first_of("; ");
        if (ports.substr(0, end).find("USB") != std::string_view::npos)
            return true;
        if (end == std::string_view::npos)
            break;
        ports.remove_prefix(end + 1);
    }
    return false;
}

} // namespace

std::string statusFileName(const std::string& port) {
    std::string name = port;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '/')
            name[i] = '_';
        else if (name[i] == '.' && i + 1 < name.size() && name[i + 1] == '.')
            name[i] = name[i + 1] = '_';
    }
    return name + ".xml";
}

PrinterMap collectPrinters(const std::filesystem::path& dir) {
    PrinterMap result;
    XmlDocument document;
    const auto models = loadModelMap(dir / "LDSupportedModels.xml");
    const auto registry = wmi::Registry::load(wmi::registryLocation(), nullptr);
    const auto printers = listLocalPrinters();
    // When the printer list cannot be read, the result is an empty map.
    if (!printers)
        return result;
    for (const auto& printer : *printers) {
        if (!hasUsbPiece(printer.port))
            continue;
        const auto model = findModelName(printer.driver, models, registry ? &*registry : nullptr);
        // Printers without a model, or with an empty one, are skipped, so every port in the map
        // has a model.
        if (!model || model->empty())
            continue;
        auto port = std::make_shared<USBPrinterPort>(printer.port, printer.name, *model,
                                                     printer.driver, replyBufferSize, 0);
        port->clearError();
        port->setStatusFilePath(dir / statusFileName(printer.port));
        port->setLibraryDirectory(dir);
        port->GetStatusData();
        // Only after a successful status query is Status.ini written and the status file and IDs
        // fetched; a failing port keeps whatever its status bytes hold.
        if (!port->error()) {
            writeStatusRecord(dir / "Status.ini", printer.port, printer.driver, port->status());
            port->GetXML();
            port->GetModelID();
            port->GetTonerID();
        }
        // The record is built whether or not the query failed, because interpretStatus reads it.
        port->MakeNotifyStruct();
        if (auto status = interpretStatus(&document, port->statusFilePath(), port->notify()))
            port->setStatus(std::move(status->word), std::move(status->tooltip));
        else
            port->setStatus("PRTSTATUSUNKNOWN", "");
        // A later printer with the same name replaces the earlier one.
        result[printer.name] = std::move(port);
    }
    return result;
}

} // namespace nodelens
