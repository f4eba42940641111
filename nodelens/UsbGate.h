#pragma once

#include <cstdint>

// The vendor's USB access library "libUsbGate.so", loaded by name at run time.
//
// GetUSBHandle(model) returns an open file descriptor on which vendor control requests reach the
// printer of that model, or -1 when there is none. The caller owns the descriptor; it stays
// valid after the library is unloaded.
//
// A descriptor of a usbfs device node takes real control transfers. The simulated library built
// by this project hands out one end of a socket pair instead, on which each request is an 8-byte
// USB setup packet and each answer is a stall flag byte (0 = data follows), a 16-bit
// little-endian length and that many data bytes.
extern "C" {
using GetUSBHandleFunction = int (*)(const char* modelName);
}

namespace nodelens::usbgate {

inline constexpr const char* libraryName = "libUsbGate.so";
inline constexpr const char* handleExport = "GetUSBHandle";

// Device to host, vendor request, interface recipient.
inline constexpr std::uint8_t vendorInterfaceIn = 0xC1;
inline constexpr std::size_t setupSize = 8;
inline constexpr std::size_t answerHeaderSize = 3;
inline constexpr std::uint8_t answerData = 0;
inline constexpr std::uint8_t answerStall = 1;

} // namespace nodelens::usbgate
