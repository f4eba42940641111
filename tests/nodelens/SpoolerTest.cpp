/*
 * Checks listLocalPrinters against a real CUPS scheduler that each test starts for itself.
 * Scheduler writes the cupsd configuration and printers.conf into a TempDir, forks cupsd in the
 * foreground and points libcups at its private socket. queue builds each printers.conf entry and
 * writes the PPD that goes with it. The listing test is skipped where no cupsd binary is
 * installed. The unreachable case needs no scheduler, because it only aims libcups at a socket
 * that never exists. Both tests reset libcups to its default server when they are done.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cups/cups.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TestFiles.h"
#include "nodelens/Spooler.h"

using namespace nodelens;

namespace {

// This path is checked for executability before the listing test and is passed to execl as both
// the program and argv[0].
constexpr const char* cupsd = "/usr/sbin/cupsd";

// A CUPS scheduler of its own, with its queues configured before it starts, reached over a
// socket in the test's directory.
class Scheduler {
public:
    // All configuration is written before the fork because cupsd reads it as it starts. The
    // constructor then waits up to 10 seconds, polling every 20 ms, for the socket file to appear.
    // It points libcups at the socket whether or not it appeared, and running() reports whether it
    // did.
    Scheduler(const TempDir& dir, const std::string& printers) : socket_(dir.path() / "cups.sock") {
        const auto root = dir.path();
        // Listening on a socket path instead of a port keeps this scheduler apart from any system
        // one. Browsing is off, and the Location block allows every client that reaches the
        // socket.
        dir.write("conf/cupsd.conf",
                  "Listen " + socket_.string() +
                      "\nLogLevel warn\nBrowsing No\n"
                      "<Location />\nOrder allow,deny\nAllow all\n</Location>\n");
        std::string files = "ServerRoot " + (root / "conf").string() + "\n";
        // Each runtime directory is created under the test directory, so cupsd's cache, state,
        // spool and temporary files stay inside it.
        for (const char* dirKey : {"CacheDir", "StateDir", "RequestRoot", "TempDir"}) {
            const auto sub = root / dirKey;
            std::filesystem::create_directories(sub);
            files += std::string(dirKey) + " " + sub.string() + "\n";
        }
        files += "ErrorLog " + (root / "error_log").string() + "\nAccessLog " +
                 (root / "access_log").string() + "\nPageLog " + (root / "page_log").string() +
                 "\n";
        dir.write("conf/cups-files.conf", files);
        // The PPDs written by queue sit in conf/ppd, the ppd directory of this ServerRoot, where
        // cupsd finds each queue's PPD by the queue's name.
        dir.write("conf/printers.conf", printers);
        const auto conf = (root / "conf/cupsd.conf").string();
        const auto filesConf = (root / "conf/cups-files.conf").string();
        // In the child, -f keeps cupsd in the foreground, so this pid remains the scheduler's and
        // the destructor can signal and reap it. If execl fails, the child exits with 127 and no
        // socket ever appears.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(cupsd, cupsd, "-f", "-c", conf.c_str(), "-s", filesConf.c_str(), nullptr);
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(socket_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cupsSetServer(socket_.c_str());
    }
    // Resets libcups to its default server first, then stops and reaps the child. If the fork
    // failed, pid_ is -1 and nothing is signalled.
    ~Scheduler() {
        cupsSetServer(nullptr);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // This is false when the fork failed or the socket never appeared, for example when cupsd
    // could not start.
    bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }

private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

// A queue entry; its make and model comes from a PPD of its own, as for a driver-backed queue.
std::string queue(const TempDir& dir, const char* name, const char* uri, const char* makeModel) {
    // makeModel is written into ModelName, ShortNickName and NickName here, and again into the
    // MakeModel line of the returned entry.
    dir.write(std::string("conf/ppd/") + name + ".ppd",
              std::string("*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
                          "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
                          "*PCFileName: \"TEST.PPD\"\n*Manufacturer: \"Test\"\n"
                          "*Product: \"(Test)\"\n*PSVersion: \"(3010.000) 0\"\n") +
                  "*ModelName: \"" + makeModel + "\"\n*ShortNickName: \"" + makeModel +
                  "\"\n*NickName: \"" + makeModel +
                  "\"\n*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n"
                  "*PageSize A4/A4: \"<</PageSize[595 842]>>setpagedevice\"\n"
                  "*CloseUI: *PageSize\n*DefaultImageableArea: A4\n"
                  "*ImageableArea A4/A4: \"0 0 595 842\"\n*DefaultPaperDimension: A4\n"
                  "*PaperDimension A4/A4: \"595 842\"\n");
    // Only the printers.conf text is returned; callers join several entries and hand them to
    // Scheduler.
    return std::string("<Printer ") + name + ">\nDeviceURI " + uri + "\nMakeModel " + makeModel +
           "\nState Idle\nType 4\nAccepting Yes\n</Printer>\n";
}

TEST(CupsSpooler, ListsLocalQueuesWithWindowsPortTexts) {
    if (::access(cupsd, X_OK) != 0)
        GTEST_SKIP() << "no CUPS scheduler installed";
    ::unsetenv("SCOUT_WORKSTATION");
    TempDir dir;
    Scheduler scheduler(dir,
                        queue(dir, "Office", "usb://Vantrex/LP22?serial=1", "Vantrex LP-22") +
                            queue(dir, "Matrix", "parallel:/dev/lp0", "Generic Text") +
                            queue(dir, "Annex", "usb://Vantrex/LP40?serial=7", "Vantrex LP-40"));
    ASSERT_TRUE(scheduler.running());
    const auto printers = listLocalPrinters();
    ASSERT_TRUE(printers);
    std::vector<std::string> seen;
    for (const auto& printer : *printers)
        seen.push_back(printer.name + "|" + printer.port + "|" + printer.driver);
    // The expected list is ordered by name, not by printers.conf order, and the USB numbers follow
    // that order. Annex, defined last, gets USB001 and Office gets USB002. The parallel device
    // maps to LPT1:, and each driver text comes from MakeModel.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Annex|USB001|Vantrex LP-40", "Matrix|LPT1:|Generic Text",
                                        "Office|USB002|Vantrex LP-22"}));
}

TEST(CupsSpooler, UnreachableSchedulerListsNothing) {
    ::unsetenv("SCOUT_WORKSTATION");
    TempDir dir;
    // No scheduler is started, so this socket never exists and libcups cannot connect;
    // listLocalPrinters must then give a false result.
    cupsSetServer((dir.path() / "absent.sock").c_str());
    EXPECT_FALSE(listLocalPrinters());
    // Restored so that later tests in the same process use the default server.
    cupsSetServer(nullptr);
}

} // namespace
