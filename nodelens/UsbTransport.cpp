/*
 * Carries vendor control requests to a printer over the descriptor the USB library hands out.
 * vendorControlIn picks the protocol by the kind of descriptor. For a socket, it writes an 8-byte
 * setup packet and reads back a stall flag, a length and the data. For a character device, it uses
 * the kernel's usbfs control ioctl, addressed to the device's printer-class interface. Each poll
 * and each transfer is bounded by a five-second timeout, and a failure, stall or oversized answer
 * yields nullopt.
 */
#include "nodelens/UsbTransport.h"

#include <cerrno>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "nodelens/UsbGate.h"

namespace nodelens {
namespace {

// A printer that does not answer within this time counts as not answering.
constexpr int answerTimeoutMs = 5000;

// Restarts the poll when a signal interrupts it. True only when the descriptor became ready for
// the requested events; a timeout, an error or a hang-up without those events gives false.
bool waitFor(int handle, short events) {
    pollfd entry{handle, events, 0};
    int ready;
    do
        ready = ::poll(&entry, 1, answerTimeoutMs);
    while (ready < 0 && errno == EINTR);
    return ready == 1 && (entry.revents & events);
}

// Waits before each write, so a peer that stops taking data ends the transfer after the timeout.
bool writeAll(int handle, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        if (!waitFor(handle, POLLOUT))
            return false;
        const auto written = ::write(handle, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The same for reading; a peer that closes part way through an answer gives a zero read and false.
bool readAll(int handle, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        if (!waitFor(handle, POLLIN))
            return false;
        const auto got = ::read(handle, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<std::size_t> simulatedControlIn(int handle, std::uint8_t request, std::uint16_t value,
                                              std::span<std::uint8_t> reply) {
    // vendorControlIn has already refused replies over 65535 bytes, so this cast keeps the full
    // size.
    const auto length = static_cast<std::uint16_t>(reply.size());
    // Fields in USB order: request type, request, value, index (always 0 here), length, each
    // 16-bit field low byte first.
    const std::uint8_t setup[usbgate::setupSize] = {usbgate::vendorInterfaceIn,
                                                    request,
                                                    static_cast<std::uint8_t>(value & 0xFF),
                                                    static_cast<std::uint8_t>(value >> 8),
                                                    0,
                                                    0,
                                                    static_cast<std::uint8_t>(length & 0xFF),
                                                    static_cast<std::uint8_t>(length >> 8)};
    std::uint8_t header[usbgate::answerHeaderSize];
    if (!writeAll(handle, setup, sizeof setup) || !readAll(handle, header, sizeof header))
        return std::nullopt;
    // Example: a header of 00 2C 01 means data follows, 300 bytes.
    const std::size_t answered = header[1] | (header[2] << 8);
    // A stall, or more data than was asked for, fails here before any data is read.
    if (header[0] != usbgate::answerData || answered > length)
        return std::nullopt;
    if (!readAll(handle, reply.data(), answered))
        return std::nullopt;
    return answered;
}

// The printer-class interface of the device, whose number vendor requests are addressed to.
std::optional<std::uint16_t> printerInterface(int handle) {
    // Reading a usbfs device node from offset 0 returns its descriptors; 4096 bytes are taken as
    // room enough for them.
    std::vector<std::uint8_t> descriptors(4096);
    const auto size = ::pread(handle, descriptors.data(), descriptors.size(), 0);
    if (size <= 0)
        return std::nullopt;
    // Walks the descriptors by their length byte. A length under 2, or one running past the data
    // read, ends the walk with nullopt. In an interface descriptor, byte 2 is the interface number
    // and byte 5 the class.
    for (std::size_t pos = 0; pos + 1 < static_cast<std::size_t>(size);) {
        const std::size_t length = descriptors[pos];
        if (length < 2 || pos + length > static_cast<std::size_t>(size))
            return std::nullopt;
        if (descriptors[pos + 1] == USB_DT_INTERFACE && length >= 9 &&
            descriptors[pos + 5] == USB_CLASS_PRINTER)
            return descriptors[pos + 2];
        pos += length;
    }
    return std::nullopt;
}

std::optional<std::size_t> usbfsControlIn(int handle, std::uint8_t request, std::uint16_t value,
                                          std::span<std::uint8_t> reply) {
    // Looked up anew on every request, so each call reads the descriptors again.
    const auto interface = printerInterface(handle);
    if (!interface)
        return std::nullopt;
    usbdevfs_ctrltransfer transfer{};
    transfer.bRequestType = usbgate::vendorInterfaceIn;
    transfer.bRequest = request;
    transfer.wValue = value;
    transfer.wIndex = *interface;
    transfer.wLength = static_cast<std::uint16_t>(reply.size());
    transfer.timeout = answerTimeoutMs;
    transfer.data = reply.data();
    // The ioctl returns the number of bytes transferred, which may be less than reply.size().
    const int answered = ::ioctl(handle, USBDEVFS_CONTROL, &transfer);
    if (answered < 0)
        return std::nullopt;
    return static_cast<std::size_t>(answered);
}

} // namespace

std::optional<std::size_t> vendorControlIn(int handle, std::uint8_t request, std::uint16_t value,
                                           std::span<std::uint8_t> reply) {
    struct stat info {};
    // A negative handle, a reply too long for the 16-bit wLength, or a failing fstat ends the
    // request at once.
    if (handle < 0 || reply.size() > 0xFFFF || ::fstat(handle, &info) != 0)
        return std::nullopt;
    if (S_ISSOCK(info.st_mode))
        return simulatedControlIn(handle, request, value, reply);
    if (S_ISCHR(info.st_mode))
        return usbfsControlIn(handle, request, value, reply);
    // Any other kind of descriptor is refused.
    return std::nullopt;
}

} // namespace nodelens
