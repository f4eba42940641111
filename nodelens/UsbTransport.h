#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace nodelens {

// Sends a vendor control request (device to host, interface recipient) on a handle from
// GetUSBHandle and reads the answer into reply. The number of bytes answered, or nullopt when
// the request failed.
std::optional<std::size_t> vendorControlIn(int handle, std::uint8_t request, std::uint16_t value,
                                           std::span<std::uint8_t> reply);

} // namespace nodelens
