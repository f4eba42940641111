/*
 * Drives USBPrinterPort and collectPrinters against a simulated workstation. Each test writes a
 * workstation.ini describing printers and one simulated device, and copies the simulated USB
 * library into the test directory. It then checks what a port reads, stores and publishes. Ports
 * built by the fixture load that library from the test directory and keep their status files
 * there. The device logs every request it receives to requests.log, so tests compare that log with
 * the exact request sequence expected. The collection tests check which configured printers are
 * published and which status word, tooltip and Status.ini entry each one gets.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "TestFiles.h"
#include "nodelens/PrinterCollection.h"
#include "nodelens/ProfileFile.h"
#include "nodelens/USBPrinterPort.h"
#include "nodelens/XmlDocument.h"

using namespace nodelens;

namespace {

// A workstation fixture with simulated devices, set for the duration of a test. The registry
// setting points into the test's directory so the machine's own registry is never read.
class SimulatedWorkstation : public testing::Test {
protected:
    // dir is declared before registry_ and workstation_, so it is constructed first and dir.path()
    // is usable in their initialisers; the settings are also destroyed before dir. copy_file with
    // default options fails if the target already exists, so each test needs its own empty
    // directory.
    SimulatedWorkstation()
        : registry_("SCOUT_REGISTRY", (dir.path() / "registry.reg").string()),
          workstation_("SCOUT_WORKSTATION", (dir.path() / "workstation.ini").string()) {
        std::filesystem::copy_file(USBGATE_LIBRARY, dir.path() / "libUsbGate.so");
    }

    // Rewrites the file the SCOUT_WORKSTATION setting points to, so a test loop can reconfigure
    // the device before building the next port.
    void fixture(const std::string& text) { dir.write("workstation.ini", text); }

    // Builds a port on USB001 that stores its status file as USB001.xml in the test directory. The
    // 1000 passed here reappears at the end of the first logged request, "2 0 1000". The last
    // argument, 0 here, becomes the notify record's byUser, as the notify test shows with 7.
    std::unique_ptr<USBPrinterPort> port(const std::string& model = "M1") {
        auto result = std::make_unique<USBPrinterPort>("USB001", "Office", model, "Driver 1",
                                                       std::uint16_t{1000}, 0);
        result->setStatusFilePath(dir.path() / "USB001.xml");
        result->setLibraryDirectory(dir.path());
        return result;
    }

    // The device's request log, one line per request in the order received.
    std::string requests() { return readFile(dir.path() / "requests.log"); }

    XmlPlatform platform;
    TempDir dir;

private:
    ScopedSetting registry_;
    ScopedSetting workstation_;
};

// Device section for model M1 with the status bytes, IDs and request log the tests expect back.
// Extra lines land in the same section, and a repeated key takes the later value: the notify
// test's second model-id wins.
std::string deviceSection(const std::string& extra) {
    return "[device]\nmodel = M1\nstatus = 01 01 03 00 28 1e ff ff\nmodel-id = LP-22\n"
           "toner-id = TK-1\nlog = requests.log\n" +
           extra;
}

// Expected log of a fetch of count blocks: one "13 0 8" request, then "13 k 255" for each k from 1
// to count. For example, blocks(2) gives three lines.
std::string blocks(std::size_t count) {
    std::string log = "13 0 8\n";
    for (std::size_t k = 1; k <= count; ++k)
        log += "13 " + std::to_string(k) + " 255\n";
    return log;
}

// Each case gives a file size, the block requests expected and whether the file is stored. The
// count is size/255 + 1: 300 gives 2, 255 gives 2 and 510 gives 3, so an exact multiple of 255
// still asks for one more block. 20480 needs 81 blocks and is the largest size stored. 20481 stops
// after the "13 0 8" request and leaves the earlier file untouched.
TEST_F(SimulatedWorkstation, StatusFileIsFetchedInBlocks) {
    struct Case {
        std::size_t size;
        std::size_t blocksAsked;
        bool stored;
    };
    const Case cases[] = {{300, 2, true}, {510, 3, true},    {255, 2, true},
                          {1, 1, true},   {20480, 81, true}, {20481, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Content cycles through a to z so a misplaced or repeated block shows up in the file
        // comparison.
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i < c.size; ++i)
            content[i] = static_cast<char>('a' + i % 26);
        dir.write("device.xml", content);
        // The stale USB001.xml and the removed log give every case the same starting state; the
        // stale text must survive when a file is refused.
        dir.write("USB001.xml", "earlier");
        std::filesystem::remove(dir.path() / "requests.log");
        fixture(deviceSection("status-file = device.xml\n"));
        auto printer = port();
        // GetStatusData succeeds in every case; only GetXML and statusFileOk depend on the size.
        EXPECT_TRUE(printer->GetStatusData());
        EXPECT_EQ(printer->GetXML(), c.stored);
        EXPECT_EQ(printer->statusFileOk(), c.stored);
        EXPECT_EQ(requests(), "2 0 1000\n" + (c.blocksAsked ? blocks(c.blocksAsked) : "13 0 8\n"));
        EXPECT_EQ(readFile(dir.path() / "USB001.xml"), c.stored ? content : "earlier");
    }
}

// Each case adds one device setting and lists what survives it. handle = never leaves the
// no-answer status, no stored file and empty IDs. In the fail cases, one failure empties only what
// that request fetches: 2 the status, 13 the file, 7 the model ID and 8 the toner ID. Everything
// else still arrives.
TEST_F(SimulatedWorkstation, FailedRequestsLeaveTheirNoAnswerValues) {
    // 600 bytes is within the stored limit, so a missing file in a case comes only from the
    // failure being set.
    dir.write("device.xml", std::string(600, 'x'));
    struct Case {
        const char* device;
        bool statusOk;
        std::array<std::uint8_t, 8> status;
        bool fileStored;
        const char* modelId;
        const char* tonerId;
    };
    // Status held when the device gives no answer; answered repeats the device section's status
    // bytes.
    const std::array<std::uint8_t, 8> noAnswer = {12, 0, 1, 255, 255, 255, 255, 255};
    const std::array<std::uint8_t, 8> answered = {1, 1, 3, 0, 0x28, 0x1e, 0xff, 0xff};
    const Case cases[] = {
        {"handle = never\n", false, noAnswer, false, "", ""},
        {"fail = 2\n", false, noAnswer, true, "LP-22", "TK-1"},
        {"fail = 13:2\n", true, answered, false, "LP-22", "TK-1"},
        {"fail = 13\n", true, answered, false, "LP-22", "TK-1"},
        {"fail = 7\n", true, answered, true, "", "TK-1"},
        {"fail = 8 99\n", true, answered, true, "LP-22", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // Removed so that exists() below shows whether this case wrote the file.
        std::filesystem::remove(dir.path() / "USB001.xml");
        fixture(deviceSection(std::string("status-file = device.xml\n") + c.device));
        auto printer = port();
        EXPECT_EQ(printer->GetStatusData(), c.statusOk);
        EXPECT_EQ(printer->error(), !c.statusOk);
        EXPECT_EQ(printer->status(), c.status);
        EXPECT_EQ(printer->GetXML(), c.fileStored);
        EXPECT_EQ(std::filesystem::exists(dir.path() / "USB001.xml"), c.fileStored);
        // Return values are ignored here; the IDs are checked through the getters.
        printer->GetModelID();
        printer->GetTonerID();
        EXPECT_EQ(printer->modelID(), c.modelId);
        EXPECT_EQ(printer->tonerID(), c.tonerId);
    }
}

// With handle = second-try, the first attempt yields no handle. The elapsed time shows the retry
// waits at least 50 ms, and the status still comes through.
TEST_F(SimulatedWorkstation, HandleOnTheSecondTryIsTaken50msLater) {
    fixture(deviceSection("handle = second-try\n"));
    auto printer = port();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(printer->GetStatusData());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(printer->status()[4], 0x28);
}

// The only device is model M1, so a port for M2 finds nothing, fails and holds the same no-answer
// status.
TEST_F(SimulatedWorkstation, NoDeviceOfThatModelMeansNoAnswer) {
    fixture(deviceSection(""));
    auto printer = port("M2");
    EXPECT_FALSE(printer->GetStatusData());
    EXPECT_TRUE(printer->error());
    EXPECT_EQ(printer->status(), (std::array<std::uint8_t, 8>{12, 0, 1, 255, 255, 255, 255, 255}));
}

// A 300-character model ID and a 406-character port name are both cut to 255 characters in the
// notify record, while modelID() keeps the full text. byUser is the constructor's last argument,
// 7. The reversedStatus checks place its bytes 0 and 3 at status bytes 7 and 4.
TEST_F(SimulatedWorkstation, NotifyStructCutsLongTexts) {
    const std::string longText(300, 'm');
    fixture(deviceSection("model-id = " + longText + "\n"));
    USBPrinterPort printer(std::string(400, 'p') + "USB001", "Office", "M1", "D", 1000, 7);
    printer.setLibraryDirectory(dir.path());
    ASSERT_TRUE(printer.GetStatusData());
    ASSERT_TRUE(printer.GetModelID());
    ASSERT_TRUE(printer.GetTonerID());
    EXPECT_EQ(printer.modelID(), longText);
    printer.MakeNotifyStruct();
    const auto& record = printer.notify();
    EXPECT_EQ(std::strlen(record.modelID), 255u);
    EXPECT_EQ(std::strlen(record.portName), 255u);
    EXPECT_STREQ(record.tonerID, "TK-1");
    EXPECT_EQ(record.byUser, 7);
    EXPECT_EQ(record.statusHigh, 0);
    EXPECT_EQ(record.statusLow, 1);
    EXPECT_EQ(record.status[4], 0x28);
    EXPECT_EQ(record.reversedStatus[0], 0xff);
    EXPECT_EQ(record.reversedStatus[3], 0x28);
}

// Seven printers are configured and four are published, in name order. The LPT port, the driver
// with no supported model and the lowercase usb004 port are left out. Escape's ../USB006 is stored
// as ___USB006.xml inside the directory, and nothing lands in the parent. Silent's model M2 has no
// device, so it reads as disconnected, has no tooltip and gets no Status.ini entry. USB001's entry
// lists the status bytes in hex.
TEST_F(SimulatedWorkstation, CollectionPublishesKnownUsbPrinters) {
    dir.write("LDSupportedModels.xml",
              "<Models><Model><Name>Driver 1</Name><Mdl>M1</Mdl></Model>"
              "<Model><Name>Driver 2</Name><Mdl>M2</Mdl></Model></Models>");
    dir.write("device.xml", statusFile(R"(TonerK="1")"));
    fixture("[printer]\nname = Zeta\nport = IP_10.0.0.1;USB002\ndriver = Driver 1\n"
            "[printer]\nname = Alpha\nport = USB001\ndriver = Driver 1\n"
            "[printer]\nname = Parallel\nport = LPT1:\ndriver = Driver 1\n"
            "[printer]\nname = Unknown model\nport = USB003\ndriver = Other\n"
            "[printer]\nname = Lower\nport = usb004\ndriver = Driver 1\n"
            "[printer]\nname = Silent\nport = USB005\ndriver = Driver 2\n"
            "[printer]\nname = Escape\nport = ../USB006\ndriver = Driver 1\n" +
            deviceSection("status-file = device.xml\n"));
    const auto printers = collectPrinters(dir.path());
    std::vector<std::string> names;
    for (const auto& [name, port] : printers)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Escape", "Silent", "Zeta"}));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "___USB006.xml"));
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "USB006.xml"));

    const auto& zeta = *printers.at("Zeta");
    EXPECT_EQ(zeta.statusWord(), "PRTSTATUSIDLE");
    EXPECT_EQ(zeta.tooltip(), "Ready");
    // Zeta's whole port text, IP part included, names its status file.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "IP_10.0.0.1;USB002.xml"));
    // TonerK reads 0x28, the device's fifth status byte, while TonerC reads 255.
    EXPECT_EQ(tonerLevel(zeta.notify(), TonerK), 0x28);
    EXPECT_EQ(tonerLevel(zeta.notify(), TonerC), 255);
    EXPECT_EQ(zeta.modelID(), "LP-22");

    const auto& silent = *printers.at("Silent");
    EXPECT_EQ(silent.statusWord(), "PRTSTATUSDISCONNECTED");
    EXPECT_EQ(silent.tooltip(), "");

    const auto ini = dir.path() / "Status.ini";
    EXPECT_EQ(readProfileString(ini, "PrinterStatus", "USB001"),
              "[STATUS USB001 FROM Driver 1] 0x1 0x1 0x3 0x0 0x28 0x1e 0xff 0xff");
    EXPECT_EQ(readProfileString(ini, "PrinterStatus", "USB005"), "");
}

// A device that answers but has no status-file setting publishes PRTSTATUSUNKNOWN rather than idle
// or disconnected, with an empty tooltip.
TEST_F(SimulatedWorkstation, ConnectedPrinterWithoutStatusFileIsUnknown) {
    dir.write("LDSupportedModels.xml", "<M><Model><Name>Driver 1</Name><Mdl>M1</Mdl></Model></M>");
    fixture("[printer]\nname = Alpha\nport = USB001\ndriver = Driver 1\n" + deviceSection(""));
    const auto printers = collectPrinters(dir.path());
    ASSERT_EQ(printers.size(), 1u);
    EXPECT_EQ(printers.at("Alpha")->statusWord(), "PRTSTATUSUNKNOWN");
    EXPECT_EQ(printers.at("Alpha")->tooltip(), "");
}

// The demo workstation that ships with the module stays valid and tells its story.
TEST_F(SimulatedWorkstation, DemoWorkstationPublishesItsPrinters) {
    // overwrite_existing lets demo files replace anything the fixture already put in dir, such as
    // the copied library.
    for (const auto& file : std::filesystem::directory_iterator(DEMO_DIR))
        std::filesystem::copy_file(file.path(), dir.path() / file.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    const auto printers = collectPrinters(dir.path());
    std::vector<std::string> seen;
    for (const auto& [name, port] : printers)
        seen.push_back(name + "|" + port->statusWord() + "|" + port->tooltip());
    EXPECT_EQ(seen, (std::vector<std::string>{"Front Desk|PRTSTATUSIDLE|Sleeping",
                                              "Spare|PRTSTATUSDISCONNECTED|",
                                              "Warehouse|PRTSTATUSPRINTING|Printing"}));
    EXPECT_EQ(tonerLevel(printers.at("Warehouse")->notify(), TonerM), noToner);
}

} // namespace
