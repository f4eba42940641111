// The simulated "libUsbGate.so": serves the devices of the workstation fixture that the setting
// SCOUT_WORKSTATION names, for tests and demos. Without that setting it has no devices.
//
// Each handle is one end of a socket pair; a thread of this library answers on the other end
// until the handle is closed. The library is linked to stay loaded (-z nodelete), because its
// callers unload it while the threads still run.

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "nodelens/UsbGate.h"
#include "nodelens/Workstation.h"

namespace {

using nodelens::FixtureDevice;
using namespace nodelens::usbgate;

// Request codes answered below; they must match the ones USBPrinterPort sends.
constexpr std::uint8_t statusRequest = 2;
constexpr std::uint8_t modelRequest = 7;
constexpr std::uint8_t tonerRequest = 8;
constexpr std::uint8_t statusFileRequest = 13;
constexpr std::size_t blockSize = 255;

// A default Answer is a stall with no data, so returning {} from answerTo refuses the request.
struct Answer {
    bool stall = true;
    std::vector<std::uint8_t> data;
};

class SimulatedPrinter {
public:
    // The status file is read whole, once, when the printer is made. A device without one, or with
    // an unreadable one, serves an empty file announced with size 0.
    explicit SimulatedPrinter(FixtureDevice device) : device_(std::move(device)) {
        if (device_.statusFile.empty())
            return;
        std::ifstream stream(device_.statusFile, std::ios::binary);
        statusFile_.assign(std::istreambuf_iterator<char>(stream), {});
    }

    // Answers setup packets until the peer closes or a read or write fails, then closes its own
    // end; returning from here ends the serving thread.
    void serve(int socket) const {
        std::uint8_t setup[setupSize];
        while (readAll(socket, setup, sizeof setup)) {
            // Setup packet layout: byte 1 is the request, bytes 2 and 3 the value, bytes 6 and 7
            // the length, each 16-bit field low byte first. Bytes 0, 4 and 5 are not looked at.
            const std::uint8_t request = setup[1];
            const auto value = static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
            const auto length = static_cast<std::size_t>(setup[6] | (setup[7] << 8));
            auto answer = answerTo(request, value);
            // Answers are cut to the length the request asked for, so the client never receives
            // more than its buffer holds.
            if (answer.data.size() > length)
                answer.data.resize(length);
            log(request, value, length);
            // Reply layout: a stall flag, then the data length low byte first, then the data only
            // when there is no stall.
            std::vector<std::uint8_t> reply = {answer.stall ? answerStall : answerData,
                                               static_cast<std::uint8_t>(answer.data.size() & 0xFF),
                                               static_cast<std::uint8_t>(answer.data.size() >> 8)};
            if (!answer.stall)
                reply.insert(reply.end(), answer.data.begin(), answer.data.end());
            if (!writeAll(socket, reply.data(), reply.size()))
                break;
        }
        ::close(socket);
    }

private:
    // Configured failures are checked before anything else, so a listed request stalls even when
    // it would otherwise be answered. A failure without a value matches every value.
    Answer answerTo(std::uint8_t request, std::uint16_t value) const {
        for (const auto& [failing, failingValue] : device_.failures)
            if (failing == request && (!failingValue || *failingValue == value))
                return {};
        if (request == statusRequest)
            return {false, {device_.status.begin(), device_.status.end()}};
        if (request == modelRequest || request == tonerRequest) {
            const auto& text = request == modelRequest ? device_.modelId : device_.tonerId;
            Answer answer{false, {text.begin(), text.end()}};
            // A terminating zero is appended so the client can cut the text at it.
            answer.data.push_back(0);
            return answer;
        }
        // Value 0 asks for the 8-byte header, whose bytes 2 to 5 hold the file size with the most
        // significant byte first. Example: a 1500-byte file gives 00 00 05 DC.
        if (request == statusFileRequest && value == 0) {
            const auto size = static_cast<std::uint32_t>(statusFile_.size());
            return {false,
                    {0, 0, static_cast<std::uint8_t>(size >> 24),
                     static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
                     static_cast<std::uint8_t>(size), 0, 0}};
        }
        if (request == statusFileRequest) {
            // Block n covers bytes (n-1)*255 up to n*255, clamped to the file size, so blocks past
            // the end come back empty rather than stalled. Example: a 300-byte file gives 255
            // bytes for block 1, 45 for block 2 and none for block 3.
            const auto first = std::min(statusFile_.size(), (value - 1) * blockSize);
            const auto last = std::min(statusFile_.size(), first + blockSize);
            return {false,
                    {statusFile_.begin() + static_cast<std::ptrdiff_t>(first),
                     statusFile_.begin() + static_cast<std::ptrdiff_t>(last)}};
        }
        // Any other request code stalls.
        return {};
    }

    // The log is opened and closed again for each request, appending one line.
    void log(std::uint8_t request, std::uint16_t value, std::size_t length) const {
        if (device_.requestLog.empty())
            return;
        std::ofstream(device_.requestLog, std::ios::app)
            << int{request} << ' ' << value << ' ' << length << '\n';
    }

    // Reads exactly size bytes and retries after signal interruptions; end of file or an error
    // returns false.
    static bool readAll(int socket, std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            const auto got = ::read(socket, data, size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            data += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    static bool writeAll(int socket, const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            // MSG_NOSIGNAL stops a peer that already closed its end from raising SIGPIPE; send
            // fails instead and serve stops.
            const auto written = ::send(socket, data, size, MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return false;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    // An own copy, so the detached thread keeps its fixture data after the loaded workstation is
    // gone.
    FixtureDevice device_;
    std::vector<std::uint8_t> statusFile_;
};

// A second-try device refuses every other call, so each first attempt fails and each retry
// succeeds.
bool refusesThisCall(const std::string& model) {
    // Function statics: the counts per model last as long as the library stays loaded, and the
    // mutex guards them against concurrent callers.
    static std::mutex mutex;
    static std::map<std::string, unsigned> calls;
    std::lock_guard lock(mutex);
    return calls[model]++ % 2 == 0;
}

} // namespace

// Reloads the fixture on every call, so edits take effect for the next handle. Only the first
// device with a matching model is considered. The result is -1 when the setting is unset, the
// fixture fails to load, no device matches or the handle mode refuses.
extern "C" __attribute__((visibility("default"))) int GetUSBHandle(const char* modelName) {
    try {
        const auto setting = nodelens::workstationSetting();
        if (!modelName || !setting)
            return -1;
        // Passing nullptr discards the load error message.
        const auto workstation = nodelens::loadWorkstation(*setting, nullptr);
        if (!workstation)
            return -1;
        for (const auto& device : workstation->devices) {
            if (device.model != modelName)
                continue;
            if (device.handle == FixtureDevice::Handle::Never ||
                (device.handle == FixtureDevice::Handle::SecondTry && refusesThisCall(modelName)))
                return -1;
            // ends[0] is returned to the caller and ends[1] goes to the serving thread.
            int ends[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
                return -1;
            try {
                // The detached thread owns its printer and its socket end, and it ends once the
                // caller closes ends[0].
                std::thread([printer = SimulatedPrinter(device), socket = ends[1]] {
                    printer.serve(socket);
                }).detach();
            } catch (...) {
                ::close(ends[0]);
                ::close(ends[1]);
                // If the thread cannot start, both ends are closed so no descriptor is left open.
                return -1;
            }
            return ends[0];
        }
    } catch (...) {
    }
    // Exceptions are caught above because the C interface cannot carry them; they become -1 as
    // well.
    return -1;
}
