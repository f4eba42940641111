#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "nodelens/NotifyStruct.h"

namespace nodelens {

// A printer reached through its port: the control requests it answers and what they gave.
class PrinterPort {
public:
    PrinterPort(std::string portName, std::string printerName, std::string modelName,
                std::string driverName, std::uint16_t bufferSize, int byUser);
    virtual ~PrinterPort() = default;
    PrinterPort(const PrinterPort&) = delete;
    PrinterPort& operator=(const PrinterPort&) = delete;

    // Puts the status bytes to the values of a printer that does not answer; returns 255.
    virtual int SetErrorStatus() = 0;
    virtual bool GetStatusData() = 0;
    virtual bool GetModelID() = 0;
    virtual bool GetTonerID() = 0;
    // Fetches the printer's status file and stores it at statusFilePath().
    virtual bool GetXML() = 0;

    void MakeNotifyStruct();

    const std::string& portName() const { return portName_; }
    const std::string& printerName() const { return printerName_; }
    const std::string& modelName() const { return modelName_; }
    const std::string& driverName() const { return driverName_; }
    const std::filesystem::path& statusFilePath() const { return statusFilePath_; }
    void setStatusFilePath(std::filesystem::path path) { statusFilePath_ = std::move(path); }
    const std::array<std::uint8_t, 8>& status() const { return status_; }
    bool error() const { return error_ != 0; }
    void clearError() { error_ = 0; }
    bool statusFileOk() const { return statusFileOk_ != 0; }
    const std::string& modelID() const { return modelID_; }
    const std::string& tonerID() const { return tonerID_; }
    NotifyStruct& notify() { return notify_; }
    const NotifyStruct& notify() const { return notify_; }

protected:
    std::filesystem::path statusFilePath_;
    const std::string portName_;
    const std::string modelName_;
    const std::string printerName_;
    const std::string driverName_;
    int replyFlag_ = 0;
    int statusFileOk_ = 0;
    const std::uint16_t bufferSize_;
    std::array<std::uint8_t, 8> status_{};
    const int byUser_;
    int error_ = 0;
    NotifyStruct notify_{};
    std::string modelID_;
    std::string tonerID_;
};

} // namespace nodelens
