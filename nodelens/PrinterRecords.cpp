/*
 * Turns a port's notify record into published properties: one Supply/Marker property for each
 * toner present, followed by one Status/PrinterStatus property. Each property is indexed both by
 * name and by family, and identifiers are numbered in creation order.
 */
#include "nodelens/PrinterRecords.h"

namespace nodelens {

void CLDLocalPrinterProperty::putAttribute(const std::string& attributeName,
                                           const std::string& value) {
    // Putting a name that is already present replaces its entry.
    attributes[attributeName] = std::make_shared<CLDLocalPrinterPropAttrib>(
        CLDLocalPrinterPropAttrib{attributeName, value});
}

// The property is shared by both indexes, so a change made through one is seen through the other.
void CLDLocalPrinterInfo::add(std::shared_ptr<CLDLocalPrinterProperty> property) {
    byName.emplace(property->name, property);
    byFamily.emplace(property->family, std::move(property));
}

std::shared_ptr<CLDLocalPrinterInfo> buildProperties(std::shared_ptr<USBPrinterPort> port) {
    auto info = std::make_shared<CLDLocalPrinterInfo>();
    info->port = std::move(port);
    const auto& record = info->port->notify();
    // When the magenta level is 255, the cyan slot is published as "Color".
    const bool hasMagenta = tonerLevel(record, TonerM) != noToner;
    const std::pair<TonerByte, const char*> markers[] = {
        {TonerK, "Black"},
        {TonerM, "Magenta"},
        {TonerC, hasMagenta ? "Cyan" : "Color"},
        {TonerY, "Yellow"},
    };
    // Identifiers count only the properties actually created; a printer with black toner alone
    // gets marker "0" and status "1".
    int next = 0;
    const auto property = [&](const char* family, const char* name) {
        auto made = std::make_shared<CLDLocalPrinterProperty>();
        made->family = family;
        made->name = name;
        made->identifier = std::to_string(next++);
        return made;
    };
    // Toners are visited as black, magenta, cyan, yellow; a level of 255 means no such toner, and
    // that toner is skipped.
    for (const auto& [toner, markerName] : markers) {
        const auto level = tonerLevel(record, toner);
        if (level == noToner)
            continue;
        auto marker = property("Supply", "Marker");
        marker->putAttribute("MarkerName", markerName);
        // The level is published as decimal text; for example, 42 becomes "42".
        marker->putAttribute("MarkerLevel", std::to_string(level));
        info->add(std::move(marker));
    }
    auto status = property("Status", "PrinterStatus");
    status->putAttribute("Status", info->port->statusWord());
    status->putAttribute("Tooltip", info->port->tooltip());
    info->add(std::move(status));
    return info;
}

} // namespace nodelens
