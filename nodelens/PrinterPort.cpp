/*
 * Holds a port's fixed identity, and copies the port's current status bytes, IDs and flags into
 * its fixed-layout notify record. The record should be built after the queries, since it is a
 * snapshot of them.
 */
#include "nodelens/PrinterPort.h"

namespace nodelens {

PrinterPort::PrinterPort(std::string portName, std::string printerName, std::string modelName,
                         std::string driverName, std::uint16_t bufferSize, int byUser)
    : portName_(std::move(portName)), modelName_(std::move(modelName)),
      printerName_(std::move(printerName)), driverName_(std::move(driverName)),
      bufferSize_(bufferSize), byUser_(byUser) {}

void PrinterPort::MakeNotifyStruct() {
    copyText(notify_.portName, portName_);
    // Splits status byte 0; for example, 43 gives a high part of 5 and a low part of 3.
    notify_.statusHigh = status_[0] >> 3;
    notify_.statusLow = status_[0] & 7;
    for (std::size_t i = 0; i < status_.size(); ++i) {
        notify_.status[i] = status_[i];
        // The bytes are stored in reverse order, so reversedStatus[0] holds status byte 7.
        notify_.reversedStatus[i] = status_[status_.size() - 1 - i];
    }
    notify_.reserved1 = 0;
    notify_.byUser = byUser_;
    // IDs longer than 255 characters are cut so the terminating zero fits.
    copyText(notify_.modelID, modelID_);
    copyText(notify_.tonerID, tonerID_);
    notify_.replyFlag = replyFlag_;
    notify_.statusFileOk = statusFileOk_;
}

} // namespace nodelens
