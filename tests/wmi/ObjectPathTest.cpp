/*
 * Checks wmi::parseObjectPath three ways: a parameterized table of valid paths compared part by
 * part and by flag mask, a list of texts that must be rejected, and relative paths that must print
 * back byte for byte through relativePath.
 */
#include <gtest/gtest.h>

#include "wmi/ObjectPath.h"

using wmi::ObjectPath;

namespace {

struct ParsedCase {
    const char* text;
    const char* server;
    const char* nameSpace;
    const char* className;
    // All key values concatenated in order with nothing between them, so A="x",B=12 gives "x12"
    // and a class or singleton path gives "".
    const char* joinedKeys;
    // The exact mask info() must return, not just bits that must be set.
    unsigned info;
};

class ParsesPath : public testing::TestWithParam<ParsedCase> {};

TEST_P(ParsesPath, GivesPartsAndFlags) {
    const auto& c = GetParam();
    const auto path = wmi::parseObjectPath(c.text);
    ASSERT_TRUE(path) << c.text;
    EXPECT_EQ(path->server, c.server);
    EXPECT_EQ(path->nameSpace, c.nameSpace);
    EXPECT_EQ(path->className, c.className);
    EXPECT_EQ(path->joinedKeyText(), c.joinedKeys);
    EXPECT_EQ(path->info(), c.info) << c.text;
}

// The rows show that forward slashes in the namespace come back as backslashes, that a machine
// name may be ".", that quoted ":", "." and "=" stay inside a key value, and that a bare "C=@" is
// a singleton with no keys.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsesPath,
    testing::Values(
        ParsedCase{"VTX_PrinterInfo", "", "", "VTX_PrinterInfo", "", ObjectPath::IsClassRef},
        ParsedCase{R"(VTX_PrinterInfo.PrinterID="Office Laser")", "", "", "VTX_PrinterInfo",
                   "Office Laser", ObjectPath::IsInstRef},
        ParsedCase{R"(vtx_printerinfo="Office")", "", "", "vtx_printerinfo", "Office",
                   ObjectPath::IsInstRef | ObjectPath::HasImpliedKey},
        ParsedCase{R"(C.A="x",B=12)", "", "", "C", "x12",
                   ObjectPath::IsInstRef | ObjectPath::IsCompound},
        ParsedCase{R"(C.A=-5)", "", "", "C", "-5", ObjectPath::IsInstRef},
        ParsedCase{R"(\\WS1\root\cimv2:C.K="a:b.c=d")", "WS1", "root\\cimv2", "C", "a:b.c=d",
                   ObjectPath::HasMachineName | ObjectPath::IsInstRef},
        ParsedCase{R"(//./root/cimv2:C)", ".", "root\\cimv2", "C", "",
                   ObjectPath::HasMachineName | ObjectPath::IsClassRef},
        ParsedCase{R"(root\cimv2:C.K="q\"uote\\d")", "", "root\\cimv2", "C", "q\"uote\\d",
                   ObjectPath::IsInstRef},
        ParsedCase{"C=@", "", "", "C", "", ObjectPath::IsInstRef | ObjectPath::IsSingleton}));

TEST(ObjectPath, RejectsMalformedPaths) {
    // C.K=1,k=2 is rejected even though the two key names differ only in case.
    for (const char* text :
         {"", "1Class", "C.", "C.K", "C.K=", R"(C.K="open)", "C.K=1,", "C.K=1,k=2", "C.K=12x",
          "C=", R"(C.K="a" trailing)", ":C", R"(\\:C)", "C.K=1 ", "C.K=-"})
        EXPECT_FALSE(wmi::parseObjectPath(text)) << text;
}

TEST(ObjectPath, RelativePathRoundTrips) {
    for (const char* text : {R"(C.A="x \"y\" \\z",B=3)", R"(C="implied")", "C=@", "C"}) {
        const auto path = wmi::parseObjectPath(text);
        ASSERT_TRUE(path) << text;
        EXPECT_EQ(path->relativePath(), text);
    }
}

} // namespace
