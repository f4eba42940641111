#pragma once

#include <map>
#include <memory>
#include <string>

#include "nodelens/USBPrinterPort.h"

namespace nodelens {

struct CLDLocalPrinterPropAttrib {
    std::string name;
    std::string value;
};

// One published property of a printer; attributes ordered by name, byte-wise.
struct CLDLocalPrinterProperty {
    std::map<std::string, std::shared_ptr<CLDLocalPrinterPropAttrib>> attributes;
    std::string name;
    std::string family;
    std::string identifier;

    // Putting a name again replaces its value.
    void putAttribute(const std::string& attributeName, const std::string& value);
};

// A printer and its properties, by name and by family; equal keys keep insertion order.
struct CLDLocalPrinterInfo {
    std::shared_ptr<USBPrinterPort> port;
    std::multimap<std::string, std::shared_ptr<CLDLocalPrinterProperty>> byName;
    std::multimap<std::string, std::shared_ptr<CLDLocalPrinterProperty>> byFamily;

    void add(std::shared_ptr<CLDLocalPrinterProperty> property);
};

// The printer's toner markers (Black, Magenta, Cyan or Color, Yellow, for toners it has) and its
// status property, numbered from 0 in that order.
std::shared_ptr<CLDLocalPrinterInfo> buildProperties(std::shared_ptr<USBPrinterPort> port);

} // namespace nodelens
