/*
 * Unit tests for status interpretation and its helpers. interpretStatus combines an 8-byte status
 * record with a per-port XML status file: it may return a status word and tooltip, and it sets
 * which toner levels the record reports. Other tests cover: parseStatusPattern, which turns
 * bracketed hex groups into bytes; the model map; model name lookup through a registry; the
 * per-port status ini; port file names and texts; and the workstation fixture file. Files are
 * written into a TempDir, and the Xml fixture also holds an XmlPlatform for the tests that read
 * XML.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "TestFiles.h"
#include "nodelens/ModelMap.h"
#include "nodelens/PrinterCollection.h"
#include "nodelens/ProfileFile.h"
#include "nodelens/Spooler.h"
#include "nodelens/StatusInterpreter.h"
#include "nodelens/Workstation.h"
#include "nodelens/XmlDocument.h"
#include "wmi/Registry.h"

using namespace nodelens;

namespace {

class Xml : public testing::Test {
protected:
    XmlPlatform platform;
    TempDir dir;
};

// Fills status with the bytes in order and reversedStatus with them back to front. For example,
// 1,1,3,0,40,30,20,10 gives a reversedStatus of 10,20,30,40,0,3,1,1.
NotifyStruct recordOf(const std::array<std::uint8_t, 8>& bytes) {
    NotifyStruct record{};
    for (std::size_t i = 0; i < 8; ++i) {
        record.status[i] = bytes[i];
        record.reversedStatus[i] = bytes[7 - i];
    }
    return record;
}

// Collects the four toner levels in K, C, M, Y order, to compare with a case's expected array.
std::array<int, 4> levelsKCMY(const NotifyStruct& record) {
    return {tonerLevel(record, TonerK), tonerLevel(record, TonerC), tonerLevel(record, TonerM),
            tonerLevel(record, TonerY)};
}

const std::string allToners = R"(TonerK="1" TonerC="2" TonerM="3" TonerY="4")";
// The mask keeps only byte 1, so this entry matches any record whose byte 1 is 1.
const std::string anyConnected = R"(<E><Status>[00][01]</Status><Mask>[00][FF]</Mask></E>)";

struct InterpretCase {
    const char* name;
    std::array<std::uint8_t, 8> bytes;
    // No status file at all when null.
    const char* file;
    // nullopt expected when empty.
    const char* word;
    // The expected tooltip, checked only when a word is expected.
    const char* tooltip;
    // The expected K, C, M, Y levels after interpretation. 255 appears both for no-answer bytes
    // and for toners the file does not list.
    std::array<int, 4> levels;
};

const std::string byteMatch = statusFile(allToners, anyConnected);
const std::string withString =
    statusFile(allToners, R"(<E STRING="Sleeping"><Status>[04][01][03]</Status></E>)");
const std::string reversed =
    statusFile(allToners, R"(<E STRING="R"><Status>[01][01][03][00][10][20][30][40]</Status></E>)");
const std::string masked =
    statusFile(allToners, R"(<E STRING="M"><Status>[05][01][77][77][77][77][77][77]</Status>)"
                          R"(<Mask>[FF][FF][00][00][00][00][00][00]</Mask></E>)");
const std::string ordered =
    statusFile(allToners, R"(<E><Status></Status></E><E STRING="first"><Status>[00][01]</Status>)"
                          R"(<Mask>[00][FF]</Mask></E><E STRING="second"><Status>[00][01])"
                          R"(</Status><Mask>[00][FF]</Mask></E>)");
const std::string blackOnly = statusFile(R"(TonerK="1")", anyConnected);
const std::string stateCodeFile = statusFile(allToners, R"(<E><Status>[01][02]</Status></E>)");
const std::string noMatch = statusFile(allToners, R"(<E><Status>[02]</Status></E>)");
// Lists only TonerC, with a value that is not a number, and has no status entries at all.
const std::string cyanOnly = statusFile(R"(TonerC="x")", "");
// Has no toner attributes, so the levels stay as the record gives them.
const std::string noOrder =
    "<Printer><Status><E STRING=\"x\"><Status>[00][01]</Status><Mask>[00][FF]</Mask></E>"
    "</Status></Printer>";

// Levels in the status bytes: K 40, C 30, M 20, Y 10.
const InterpretCase interpretCases[] = {
    {"disconnected whatever the file says",
     {1, 0, 3, 0, 40, 30, 20, 10},
     byteMatch.c_str(),
     "PRTSTATUSDISCONNECTED",
     "",
     {40, 30, 20, 10}},
    {"no-answer values",
     {12, 0, 1, 255, 255, 255, 255, 255},
     nullptr,
     "PRTSTATUSDISCONNECTED",
     "",
     {255, 255, 255, 255}},
    {"bit 2 overrides power save",
     {0x04, 1, 3, 0, 40, 30, 20, 10},
     byteMatch.c_str(),
     "PRTSTATUSERROR",
     "Power Save",
     {40, 30, 20, 10}},
    {"entry STRING replaces tooltip",
     {0x04, 1, 3, 0, 40, 30, 20, 10},
     withString.c_str(),
     "PRTSTATUSERROR",
     "Sleeping",
     {40, 30, 20, 10}},
    {"idle bit",
     {0x01, 1, 9, 0, 40, 30, 20, 10},
     byteMatch.c_str(),
     "PRTSTATUSIDLE",
     "",
     {40, 30, 20, 10}},
    {"no flag is an error",
     {0, 1, 9, 0, 40, 30, 20, 10},
     byteMatch.c_str(),
     "PRTSTATUSERROR",
     "",
     {40, 30, 20, 10}},
    {"warning bit",
     {0x02, 1, 9, 0, 40, 30, 20, 10},
     byteMatch.c_str(),
     "PRTSTATUSWARNING",
     "",
     {40, 30, 20, 10}},
    {"printing bits",
     {0x10, 1, 9, 0, 40, 30, 20, 10},
     byteMatch.c_str(),
     "PRTSTATUSPRINTING",
     "",
     {40, 30, 20, 10}},
    {"offline",
     {0x01, 1, 2, 0, 40, 30, 20, 10},
     byteMatch.c_str(),
     "PRTSTATUSOFFLINE",
     "",
     {40, 30, 20, 10}},
    {"printing state",
     {0, 1, 4, 0, 40, 30, 20, 10},
     byteMatch.c_str(),
     "PRTSTATUSPRINTING",
     "",
     {40, 30, 20, 10}},
    {"warm-up",
     {0x02, 1, 5, 0, 40, 30, 20, 10},
     byteMatch.c_str(),
     "PRTSTATUSWARMUP",
     "",
     {40, 30, 20, 10}},
    {"recovery",
     {0x01, 1, 6, 0, 40, 30, 20, 10},
     byteMatch.c_str(),
     "PRTSTATUSERROR",
     "Recovery",
     {40, 30, 20, 10}},
    {"state code only read when byte 1 is 1",
     {0x01, 2, 2, 0, 40, 30, 20, 10},
     stateCodeFile.c_str(),
     "PRTSTATUSIDLE",
     "",
     {40, 30, 20, 10}},
    {"bytes 4 to 7 reversed in the pattern",
     {1, 1, 3, 0, 0x40, 0x30, 0x20, 0x10},
     reversed.c_str(),
     "PRTSTATUSIDLE",
     "R",
     {0x40, 0x30, 0x20, 0x10}},
    {"pattern in status order does not match",
     {1, 1, 3, 0, 0x10, 0x20, 0x30, 0x40},
     reversed.c_str(),
     "",
     "",
     {0x10, 0x20, 0x30, 0x40}},
    {"mask compares only masked bytes; idle bit rule comes first",
     {5, 1, 1, 2, 3, 4, 5, 6},
     masked.c_str(),
     "PRTSTATUSIDLE",
     "M",
     {3, 4, 5, 6}},
    {"mask still compares its bytes",
     {5, 2, 1, 2, 3, 4, 5, 6},
     masked.c_str(),
     "",
     "",
     {3, 4, 5, 6}},
    {"empty pattern skipped, first match wins",
     {1, 1, 9, 0, 40, 30, 20, 10},
     ordered.c_str(),
     "PRTSTATUSIDLE",
     "first",
     {40, 30, 20, 10}},
    {"no matching entry", {1, 1, 9, 0, 40, 30, 20, 10}, noMatch.c_str(), "", "", {40, 30, 20, 10}},
    {"no status file", {1, 1, 9, 0, 40, 30, 20, 10}, nullptr, "", "", {40, 30, 20, 10}},
    {"malformed status file",
     {1, 1, 9, 0, 40, 30, 20, 10},
     "<Printer><Status>",
     "",
     "",
     {40, 30, 20, 10}},
    {"toner order keeps listed toners only",
     {1, 1, 9, 0, 40, 30, 20, 10},
     blackOnly.c_str(),
     "PRTSTATUSIDLE",
     "",
     {40, 255, 255, 255}},
    {"toner order applies without a match",
     {1, 1, 9, 0, 40, 30, 20, 10},
     cyanOnly.c_str(),
     "",
     "",
     {255, 30, 255, 255}},
    {"no toner order element",
     {1, 1, 9, 0, 40, 30, 20, 10},
     noOrder.c_str(),
     "PRTSTATUSIDLE",
     "x",
     {40, 30, 20, 10}},
    {"no status table", {1, 1, 9, 0, 40, 30, 20, 10}, "<Printer/>", "", "", {40, 30, 20, 10}},
};

// Runs every case against one XmlDocument, so the document must still answer correctly after a
// malformed or missing file. For example, in the offline case the bytes are 01 01 02. byteMatch
// matches because byte 1 is 1, and state code 2 at byte 2 then gives offline even though the idle
// bit is set.
TEST_F(Xml, InterpretStatusCases) {
    XmlDocument document;
    for (const auto& c : interpretCases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.path() / "USB001.xml";
        // The file is removed first, so a case with a null file cannot see the previous case's
        // file.
        std::filesystem::remove(file);
        if (c.file)
            dir.write("USB001.xml", c.file);
        auto record = recordOf(c.bytes);
        // interpretStatus may change the toner levels the record reports, but it must leave all
        // eight status bytes as they were, which the loop below checks.
        const auto result = interpretStatus(&document, file, record);
        // An empty expected word means no result at all. A word with an empty tooltip means a
        // result whose tooltip is empty.
        if (*c.word == '\0') {
            EXPECT_FALSE(result);
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->word, c.word);
            EXPECT_EQ(result->tooltip, c.tooltip);
        }
        EXPECT_EQ(levelsKCMY(record), c.levels);
        for (std::size_t i = 0; i < 8; ++i)
            EXPECT_EQ(record.status[i], c.bytes[i]);
    }
}

TEST(StatusPattern, ParsesGroups) {
    struct Case {
        const char* text;
        std::vector<int> bytes;
    };
    // Invalid hex gives 255 for that group. Text before or between groups, a missing closing
    // bracket or a truncated group ends parsing, and bytes read so far are kept. At most 8 bytes
    // are kept.
    const Case cases[] = {
        {"", {}},
        {"[0a][FF][7f]", {0x0a, 0xff, 0x7f}},
        {"[zz][1g]", {255, 255}},
        {"[01]x[02]", {1}},
        {"[01[02]", {1}},
        {"[0", {}},
        {"[01][0", {1}},
        {"x[01]", {}},
        {"[01][02][03][04][05][06][07][08][09]", {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        const auto pattern = parseStatusPattern(c.text);
        // Only the first count entries of bytes are meaningful.
        EXPECT_EQ(std::vector<int>(pattern.bytes.begin(), pattern.bytes.begin() + pattern.count),
                  c.bytes)
            << c.text;
    }
}

TEST_F(Xml, ModelMapTakesFirstCompleteEntries) {
    // The nested LP-22 with Mdl Other does not replace the first mapping. Models missing Name or
    // Mdl are left out.
    const auto file = dir.write("LDSupportedModels.xml", R"(<Models>
        <Model><Name>LP-22</Name><Mdl>LP22</Mdl></Model>
        <Group><Model><Name>LP-22</Name><Mdl>Other</Mdl></Model></Group>
        <Model><Name>NoMdl</Name></Model>
        <Model><Mdl>NoName</Mdl></Model>
        <Model><Name>LP-40</Name><Mdl>LP40</Mdl></Model>
    </Models>)");
    EXPECT_EQ(loadModelMap(file), (ModelMap{{"LP-22", "LP22"}, {"LP-40", "LP40"}}));
    // A missing file and a malformed one both give an empty map rather than an error.
    EXPECT_TRUE(loadModelMap(dir.path() / "missing.xml").empty());
    EXPECT_TRUE(loadModelMap(dir.write("bad.xml", "<Models><Model>")).empty());
}

TEST_F(Xml, FindModelNamePrefersVendorInstallationAndIsCaseSensitive) {
    // MDL is read only from the [Model] section of the OPTS.dat beside the registered executable.
    // The spaces around = are dropped, as FromRegistry shows.
    dir.write("app/OPTS.dat", "[Other]\nMDL=wrong\n[Model]\nMDL = FromRegistry\n");
    dir.write("empty/OPTS.dat", "[Model]\nMDL=\n");
    wmi::Registry registry;
    const std::string key = vendorRegistryKey;
    registry.setValue(key + "\\Empty", "PXPath", (dir.path() / "empty/app.exe").string());
    registry.setValue(key + "\\NoSeparator", "PXPath", "app.exe");
    registry.setValue(key + "\\RootOnly", "PXPath", "/app.exe");
    registry.setValue(key + "\\TooLong", "PXPath", "/" + std::string(300, 'x') + "/a.exe");
    registry.setValue(key + "\\LP-22", "PXPath", (dir.path() / "app/app.exe").string());
    registry.createKey(key + "\\NoPath");
    const ModelMap models = {{"Vantrex LP-22", "FromFile"}, {"Plain", "PlainModel"}};

    struct Case {
        const char* driver;
        const char* model;
    };
    // The registry value beats the model map. Both lookups are case sensitive. A driver that names
    // only unusable keys (empty MDL, no directory, root directory, a 300-character directory, no
    // PXPath) finds nothing, and its full text is not in the map either.
    const Case cases[] = {
        {"Vantrex LP-22", "FromRegistry"},
        {"vantrex lp-22", nullptr},
        {"Plain", "PlainModel"},
        {"plain", nullptr},
        {"Plain Empty NoSeparator RootOnly TooLong NoPath", nullptr},
        {"Empty", nullptr},
    };
    for (const auto& c : cases) {
        const auto model = findModelName(c.driver, models, &registry);
        EXPECT_EQ(model.value_or("<none>"), c.model ? c.model : "<none>") << c.driver;
    }
    // With no registry, only the model map is consulted.
    EXPECT_EQ(findModelName("Vantrex LP-22", models, nullptr), "FromFile");
}

TEST_F(Xml, StatusRecordIsWrittenPerPort) {
    const auto ini = dir.write("Status.ini", "[Other]\nkeep=1\n");
    // Port names are matched regardless of case: the usb001 write replaces the USB001 line and
    // keeps the name as written last. Bytes are printed as 0x plus lowercase hex without padding.
    // Section names are also matched regardless of case.
    writeStatusRecord(ini, "USB001", "Vantrex LP-22", {0x0c, 0, 1, 0xff, 0x28, 0, 0x10, 0xab});
    writeStatusRecord(ini, "USB002", "D2", {1, 1, 3, 0, 0, 0, 0, 0});
    writeStatusRecord(ini, "usb001", "D1", {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(readProfileString(ini, "PrinterStatus", "USB001"),
              "[STATUS usb001 FROM D1] 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8");
    EXPECT_EQ(readProfileString(ini, "printerstatus", "USB002"),
              "[STATUS USB002 FROM D2] 0x1 0x1 0x3 0x0 0x0 0x0 0x0 0x0");
    // Sections not touched by writeStatusRecord keep their keys.
    EXPECT_EQ(readProfileString(ini, "Other", "keep"), "1");
    // A port name containing line breaks must not create a section or key, and must leave the
    // existing record unchanged.
    writeStatusRecord(ini, "USB\n[Evil]\nx=y", "D", {});
    EXPECT_EQ(readProfileString(ini, "Evil", "x"), "");
    EXPECT_EQ(readProfileString(ini, "PrinterStatus", "USB001"),
              "[STATUS usb001 FROM D1] 0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8");
}

TEST(PortTexts, StatusFileNamesStayInTheDirectory) {
    // Each pair of consecutive dots and each slash becomes an underscore, while a single dot is
    // kept. For example, ../../etc/USB001 gives six underscores, then etc_USB001, and ...USB gives
    // __.USB.
    const std::pair<const char*, const char*> cases[] = {
        {"USB001", "USB001.xml"},
        {"IP_10.0.0.1;USB001", "IP_10.0.0.1;USB001.xml"},
        {"../../etc/USB001", "______etc_USB001.xml"},
        {"USB..", "USB__.xml"},
        {"...USB", "__.USB.xml"},
    };
    for (const auto& [port, name] : cases)
        EXPECT_EQ(statusFileName(port), name) << port;
}

TEST(PortTexts, DerivedFromDeviceUris) {
    // usb URIs get USB numbers in order of first appearance, and a repeated URI reuses its number.
    // /dev/lp0 becomes LPT1: and /dev/ttyS1 becomes COM2:, so the device index is raised by one.
    // URIs without such a device keep their text.
    const std::vector<std::string> uris = {
        "usb://Vantrex/LP-22?serial=1", "parallel:/dev/lp0",
        "usb://Vantrex/LP-40?serial=2", "usb://Vantrex/LP-22?serial=1",
        "serial:/dev/ttyS1?baud=9600",  "socket://10.0.0.5:9100",
        "parallel:/dev/printer"};
    EXPECT_EQ(portTexts(uris), (std::vector<std::string>{"USB001", "LPT1:", "USB002", "USB001",
                                                         "COM2:", "socket://10.0.0.5:9100",
                                                         "parallel:/dev/printer"}));
}

TEST(WorkstationFixture, ReportsBadInputWithItsLine) {
    TempDir dir;
    // Each message is the file path followed by the offending line number. Problems found only
    // after the whole file is read carry no line number.
    const std::pair<const char*, const char*> cases[] = {
        {"name = x\n", ":1: key outside of a section"},
        {"[printer]\nname = a\nport = USB001\n[scanner]\n", ":4: unknown section [scanner]"},
        {"[printer]\ncolour = red\n", ":2: unknown printer key colour"},
        {"[device]\nmodel = M\nstatus = 01 02\n", ":3: status needs 8 hexadecimal bytes"},
        {"[device]\nstatus = 01 02 03 04 05 06 07 zz\n", ":2: status needs 8 hexadecimal bytes"},
        {"[device]\nhandle = sometimes\n", ":2: handle is always, never or second-try"},
        {"[device]\nfail = 13:x\n", ":2: fail lists request or request:value numbers"},
        {"[device]\nmodel\n", ":2: expected key = value"},
        {"[printer]\nname = a\n", ": a printer needs a name and a port"},
        {"[device]\nstatus = 00 00 00 00 00 00 00 00\n", ": a device needs a model"},
    };
    for (const auto& [text, message] : cases) {
        const auto file = dir.write("ws.ini", text);
        std::string error;
        EXPECT_FALSE(loadWorkstation(file, &error)) << text;
        EXPECT_EQ(error, file.string() + message) << text;
    }
    // A valid file: comments and blank lines are allowed, and status-file is resolved against the
    // fixture file's directory. fail accepts a plain number and a request:value pair, which count
    // as two failures.
    const auto file = dir.write("ws.ini", "# a workstation\n[printer]\nname = Office\n"
                                          "port = USB001\ndriver = D\n\n[device]\nmodel = M\n"
                                          "status = 01 01 03 00 28 1e ff ff\nfail = 7 13:2\n"
                                          "status-file = s.xml\nhandle = second-try\n");
    // On success, loadWorkstation accepts a null error pointer.
    const auto workstation = loadWorkstation(file, nullptr);
    ASSERT_TRUE(workstation);
    ASSERT_EQ(workstation->printers.size(), 1u);
    EXPECT_EQ(workstation->printers[0].driver, "D");
    ASSERT_EQ(workstation->devices.size(), 1u);
    const auto& device = workstation->devices[0];
    EXPECT_EQ(device.status, (std::array<std::uint8_t, 8>{1, 1, 3, 0, 0x28, 0x1e, 0xff, 0xff}));
    EXPECT_EQ(device.statusFile, dir.path() / "s.xml");
    EXPECT_EQ(device.handle, FixtureDevice::Handle::SecondTry);
    EXPECT_EQ(device.failures.size(), 2u);
}

} // namespace
