/*
 * Converts Guid values to and from the 38-character braced text form at run time, alongside the
 * compile-time makeGuid in the header.
 */
#include "wmi/Com.h"

#include <cctype>
#include <cstdio>

namespace wmi {

std::optional<Guid> Guid::parse(std::string_view text) {
    // The 38 characters are 32 hex digits, 4 dashes and 2 braces, so any other length fails at
    // once.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}')
        return std::nullopt;
    for (std::size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return std::nullopt;
    }
    // Only runs after the loop above has checked every character, so each one is a dash-free hex
    // digit. For example "1F" gives 1*16+15 = 31.
    const auto field = [&](std::size_t first, std::size_t count) {
        std::uint32_t value = 0;
        for (std::size_t i = first; i < first + count; ++i) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
            value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        return value;
    };
    Guid guid;
    guid.data1 = field(1, 8);
    guid.data2 = static_cast<std::uint16_t>(field(10, 4));
    guid.data3 = static_cast<std::uint16_t>(field(15, 4));
    // These positions skip the dash at index 24, so data4 takes two bytes before it and six bytes
    // after it.
    const std::size_t offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (std::size_t i = 0; i < 8; ++i)
        guid.data4[i] = static_cast<std::uint8_t>(field(offsets[i], 2));
    return guid;
}

std::string Guid::toString() const {
    // 38 characters plus the terminator. %X prints upper case, so lower-case input read by parse
    // comes back in upper case.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1,
                  data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5],
                  data4[6], data4[7]);
    return text;
}

} // namespace wmi
