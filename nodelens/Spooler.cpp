/*
 * Lists local print queues either from a workstation fixture or from the CUPS scheduler, and maps
 * device URIs to Windows-style port texts. The CUPS path sends a single CUPS-Get-Printers request
 * and walks each printer group in the response. It skips remote and unnamed queues, and it gathers
 * device URIs in a list parallel to the printers so that portTexts can number them in one pass.
 */
#include "nodelens/Spooler.h"

#include <charconv>
#include <cstdio>
#include <cups/cups.h>
#include <map>

#include "nodelens/Workstation.h"

namespace nodelens {
namespace {

// Keeps only the name, port and driver of each fixture printer. A fixture that fails to load makes
// the whole listing fail.
std::optional<std::vector<SpoolerPrinter>> fixturePrinters(const std::filesystem::path& file) {
    const auto workstation = loadWorkstation(file, nullptr);
    if (!workstation)
        return std::nullopt;
    std::vector<SpoolerPrinter> printers;
    for (const auto& printer : workstation->printers)
        printers.push_back({printer.name, printer.port, printer.driver});
    return printers;
}

std::optional<std::vector<SpoolerPrinter>> cupsPrinters() {
    // cupsDoRequest takes over the request and frees it, so only the response is deleted here.
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const wanted[] = {"printer-name", "device-uri", "printer-make-and-model",
                                         "printer-type"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    // A missing response, or any status above successful-ok-conflicting, counts as failure.
    if (!response || ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
        ippDelete(response);
        return std::nullopt;
    }
    std::vector<SpoolerPrinter> printers;
    std::vector<std::string> uris;
    // Each printer is one group of attributes, separated by the group tag.
    for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;) {
        // Skips attributes outside printer groups until the next printer group starts.
        while (attribute && ippGetGroupTag(attribute) != IPP_TAG_PRINTER)
            attribute = ippNextAttribute(response);
        if (!attribute)
            break;
        SpoolerPrinter printer;
        std::string uri;
        bool remote = false;
        for (; attribute && ippGetGroupTag(attribute) == IPP_TAG_PRINTER;
             attribute = ippNextAttribute(response)) {
            // An attribute without a name compares as empty and is ignored.
            const std::string_view name = ippGetName(attribute) ? ippGetName(attribute) : "";
            const char* text = ippGetString(attribute, 0, nullptr);
            if (name == "printer-name" && text)
                printer.name = text;
            else if (name == "device-uri" && text)
                uri = text;
            else if (name == "printer-make-and-model" && text)
                printer.driver = text;
            else if (name == "printer-type")
                remote = (ippGetInteger(attribute, 0) & CUPS_PRINTER_REMOTE) != 0;
        }
        // Remote and unnamed queues are dropped together with their URI, so the two lists stay
        // aligned.
        if (printer.name.empty() || remote)
            continue;
        printers.push_back(std::move(printer));
        uris.push_back(std::move(uri));
    }
    ippDelete(response);
    // ports has one entry per URI, so index i matches printer i.
    const auto ports = portTexts(uris);
    for (std::size_t i = 0; i < printers.size(); ++i)
        printers[i].port = ports[i];
    return printers;
}

// The number at the end of a device path such as "/dev/lp0", plus one.
std::optional<int> deviceNumber(std::string_view uri) {
    // The query part is cut first, so "parallel:/dev/lp0?x=1" ends in "lp0" and gives 0 + 1 = 1. A
    // text without trailing digits, an all-digit text, or a number too large for int gives
    // nullopt.
    uri = uri.substr(0, uri.find('?'));
    const auto digits = uri.find_last_not_of("0123456789");
    if (digits == std::string_view::npos || digits + 1 == uri.size())
        return std::nullopt;
    int number = 0;
    const auto tail = uri.substr(digits + 1);
    if (std::from_chars(tail.data(), tail.data() + tail.size(), number).ec != std::errc())
        return std::nullopt;
    return number + 1;
}

} // namespace

std::vector<std::string> portTexts(const std::vector<std::string>& deviceUris) {
    std::vector<std::string> ports;
    std::map<std::string, int> usbPorts;
    for (const auto& uri : deviceUris) {
        if (uri.starts_with("usb:")) {
            const auto [entry, added] =
                usbPorts.try_emplace(uri, static_cast<int>(usbPorts.size()) + 1);
            // Sixteen bytes hold "USB" plus any int value; numbers past 999 just print wider.
            char text[16];
            std::snprintf(text, sizeof text, "USB%03d", entry->second);
            ports.emplace_back(text);
        } else if (const auto number = deviceNumber(uri);
                   number && (uri.starts_with("parallel:") || uri.starts_with("serial:"))) {
            // "serial:/dev/ttyS1" becomes "COM2:", because deviceNumber already adds one.
            ports.push_back((uri.starts_with("parallel:") ? "LPT" : "COM") +
                            std::to_string(*number) + ":");
        } else {
            // Parallel or serial URIs without a trailing number also stay unchanged.
            ports.push_back(uri);
        }
    }
    return ports;
}

std::optional<std::vector<SpoolerPrinter>> listLocalPrinters() {
    // A set fixture replaces the CUPS query entirely.
    if (const auto fixture = workstationSetting())
        return fixturePrinters(*fixture);
    return cupsPrinters();
}

} // namespace nodelens
