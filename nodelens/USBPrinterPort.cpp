/*
 * Implements the USB variant of a printer port. It loads the vendor library by name to get a
 * descriptor for the printer of its model, then sends vendor control requests over that descriptor
 * through vendorControlIn. These requests read the status bytes, the model and toner
 * identification strings and the printer's status file. GetStatusData resolves the handle afresh
 * on each call and retries once after a short pause. The other requests reuse whatever handle_ the
 * last resolution left, so one of those two calls must come first. The object owns the descriptor,
 * closes it before each new resolution and closes it on destruction.
 */
#include "nodelens/USBPrinterPort.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "nodelens/UsbGate.h"
#include "nodelens/UsbTransport.h"

namespace nodelens {
namespace {

// Request codes sent as bRequest; they must stay equal to the codes the simulated library answers.
constexpr std::uint8_t statusRequest = 2;
constexpr std::uint8_t modelRequest = 7;
constexpr std::uint8_t tonerRequest = 8;
constexpr std::uint8_t statusFileRequest = 13;
// Reply to the status file request with value 0: bytes 2 to 5 carry the file size, most
// significant byte first.
constexpr std::size_t statusFileHeaderSize = 8;
// The status file arrives in blocks of this many bytes, with the block number as the request
// value.
constexpr std::size_t blockSize = 255;
// Some printers hand out their device only on a second attempt.
constexpr auto handleRetryDelay = std::chrono::milliseconds(50);

bool writeFileReplacing(const std::filesystem::path& path, const std::uint8_t* data,
                        std::size_t size) {
    // Written beside the target and renamed, so a concurrent request never reads half a file.
    auto temporary = path;
    // The name carries the process and thread ids, so concurrent writers in different processes or
    // threads use different temporary files.
    temporary += ".part" + std::to_string(::getpid()) + "." + std::to_string(::gettid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    // Loops because write may store fewer bytes than asked; a zero or negative result ends the
    // loop and fails the copy.
    for (std::size_t done = 0; ok && done < size;) {
        const auto written = ::write(fd, data + done, size - done);
        ok = written > 0;
        done += ok ? static_cast<std::size_t>(written) : 0;
    }
    // The close result counts as well, and the rename is attempted only when both the data and the
    // close succeeded.
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    // On any failure the temporary file is removed and the target keeps its previous content.
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

} // namespace

USBPrinterPort::~USBPrinterPort() {
    closeHandle();
}

// Resetting handle_ to -1 means a second call, such as the destructor's, closes nothing twice.
void USBPrinterPort::closeHandle() {
    if (handle_ >= 0)
        ::close(handle_);
    handle_ = -1;
}

// Fills status_ with a fixed error pattern and sets error_; the return value is always 255.
int USBPrinterPort::SetErrorStatus() {
    status_ = {12, 0, 1, 255, 255, 255, 255, 255};
    error_ = 1;
    return 255;
}

bool USBPrinterPort::ResolveControlPort() {
    // Closing first means a failed resolution always leaves handle_ at -1.
    closeHandle();
    // The bare name goes through the loader's search path; libraryDirectory_ is tried only when
    // that fails and a directory was set.
    void* library = ::dlopen(usbgate::libraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library && !libraryDirectory_.empty())
        library =
            ::dlopen((libraryDirectory_ / usbgate::libraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    const auto getHandle =
        reinterpret_cast<GetUSBHandleFunction>(::dlsym(library, usbgate::handleExport));
    if (getHandle)
        handle_ = getHandle(modelName_.c_str());
    ::dlclose(library);
    // The library is unloaded before returning, but the descriptor it handed out stays valid and
    // owned by this object. A missing export and a -1 from it both give false.
    return handle_ >= 0;
}

bool USBPrinterPort::GetStatusData() {
    // The second resolution's result is not checked here. With handle_ at -1, vendorControlIn
    // returns nullopt and the error status is set below.
    if (!ResolveControlPort()) {
        std::this_thread::sleep_for(handleRetryDelay);
        ResolveControlPort();
    }
    // The whole bufferSize_ is requested, but only its first eight bytes become status_. A buffer
    // shorter than status_ counts as a failure.
    std::vector<std::uint8_t> reply(bufferSize_, 0);
    status_.fill(0);
    if (reply.size() < status_.size() || !vendorControlIn(handle_, statusRequest, 0, reply)) {
        SetErrorStatus();
        return false;
    }
    std::copy_n(reply.begin(), status_.size(), status_.begin());
    error_ = 0;
    return true;
}

// Serves GetModelID and GetTonerID. The reply is read as text up to the first zero byte, or up to
// the buffer end when there is none. On failure the field is emptied and error_ is left untouched.
bool USBPrinterPort::identification(std::uint8_t code, std::string& field) {
    std::vector<std::uint8_t> reply(bufferSize_, 0);
    if (!vendorControlIn(handle_, code, 0, reply)) {
        field.clear();
        return false;
    }
    const auto* text = reinterpret_cast<const char*>(reply.data());
    field.assign(text, ::strnlen(text, reply.size()));
    error_ = 0;
    return true;
}

bool USBPrinterPort::GetModelID() {
    return identification(modelRequest, modelID_);
}
bool USBPrinterPort::GetTonerID() {
    return identification(tonerRequest, tonerID_);
}

// statusFileOk_ is cleared first and set only once the file is on disk, so every early return
// leaves it 0.
bool USBPrinterPort::GetXML() {
    statusFileOk_ = 0;
    std::uint8_t header[statusFileHeaderSize] = {};
    if (!vendorControlIn(handle_, statusFileRequest, 0, header))
        return false;
    // Example: header bytes 2 to 5 of 00 00 05 DC give a size of 1500.
    const std::size_t size = (std::size_t{header[2]} << 24) | (std::size_t{header[3]} << 16) |
                             (std::size_t{header[4]} << 8) | header[5];
    // A larger file would not fit the buffer: the printer's earlier file, if any, stays.
    if (size == 0 || size > statusFileLimit)
        return false;
    std::vector<std::uint8_t> file;
    file.reserve(size);
    // A size that is a multiple of the block size asks for one more, empty, block.
    const auto blocks = size / blockSize + 1;
    for (std::size_t block = 1; block <= blocks; ++block) {
        std::uint8_t reply[blockSize] = {};
        if (!vendorControlIn(handle_, statusFileRequest, static_cast<std::uint16_t>(block), reply))
            return false;
        // remaining bounds each copy, so the padding of the last block and any extra block add no
        // bytes.
        const auto remaining = size - file.size();
        file.insert(file.end(), reply, reply + std::min(blockSize, remaining));
    }
    if (!writeFileReplacing(statusFilePath_, file.data(), file.size()))
        return false;
    statusFileOk_ = 1;
    return true;
}

} // namespace nodelens
