#pragma once

#include <cstdint>
#include <string>

#include "nodelens/PrinterPort.h"

namespace nodelens {

// A printer on a USB port, reached through a handle from the vendor's "libUsbGate.so".
class USBPrinterPort final : public PrinterPort {
public:
    // The largest status file a printer may deliver.
    static constexpr std::size_t statusFileLimit = 20480;

    using PrinterPort::PrinterPort;
    ~USBPrinterPort() override;

    int SetErrorStatus() override;
    bool GetStatusData() override;
    bool GetModelID() override;
    bool GetTonerID() override;
    bool GetXML() override;

    // Asks the vendor library for a handle on the printer of this model. The library is looked
    // for by name, then in this directory (the module's own).
    bool ResolveControlPort();
    void setLibraryDirectory(std::filesystem::path dir) { libraryDirectory_ = std::move(dir); }

    const std::string& statusWord() const { return statusWord_; }
    const std::string& tooltip() const { return tooltip_; }
    void setStatus(std::string word, std::string tooltip) {
        statusWord_ = std::move(word);
        tooltip_ = std::move(tooltip);
    }

private:
    bool identification(std::uint8_t code, std::string& field);
    void closeHandle();

    std::string statusWord_;
    std::string tooltip_;
    std::filesystem::path libraryDirectory_;
    int handle_ = -1;
};

} // namespace nodelens
