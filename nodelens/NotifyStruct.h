#pragma once

#include <cstdint>
#include <string_view>

namespace nodelens {

// The notification record of one port. Its layout is fixed: other components of the vendor's
// software read it as raw memory.
struct NotifyStruct {
    char portName[256];
    int statusHigh; // status byte 0 shifted right by 3
    int statusLow;  // status byte 0 masked with 7
    int status[8];
    int reserved1;
    unsigned char reserved2[252];
    int byUser;
    unsigned char reserved3[8];
    // Status bytes 7 down to 0; the toner levels here are what gets published.
    unsigned char reversedStatus[8];
    char modelID[256];
    char tonerID[256];
    int replyFlag;
    int statusFileOk;
};

// Status bytes 4 to 7 hold the black, cyan, magenta and yellow toner levels; 255 means none.
enum TonerByte { TonerK = 4, TonerC = 5, TonerM = 6, TonerY = 7 };
constexpr std::uint8_t noToner = 255;

inline unsigned char& tonerLevel(NotifyStruct& record, TonerByte toner) {
    return record.reversedStatus[7 - toner];
}
inline unsigned char tonerLevel(const NotifyStruct& record, TonerByte toner) {
    return record.reversedStatus[7 - toner];
}

// Copies text into a fixed field, cutting it so that the terminating zero always fits.
template <std::size_t N> void copyText(char (&field)[N], std::string_view text) {
    const auto length = text.size() < N - 1 ? text.size() : N - 1;
    text.copy(field, length);
    field[length] = '\0';
}

} // namespace nodelens
