/*
 * Tests wmi::Registry against a .reg-style text file in a fresh temporary directory: loading an
 * absent file, saving and reloading keys and values with escaped characters, deleting one branch,
 * and rejecting bad key paths and malformed files with an error that names the file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "wmi/Registry.h"

using wmi::Registry;

namespace {

class RegistryFile : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array;
        // TearDown removes the whole directory afterwards.
        char pattern[] = "/tmp/wmi-registry-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir = pattern;
        file = dir / "registry.reg";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void write(const std::string& text) { std::ofstream(file) << text; }

    std::filesystem::path dir;
    std::filesystem::path file;
};

TEST_F(RegistryFile, MissingFileIsEmpty) {
    const auto registry = Registry::load(file, nullptr);
    ASSERT_TRUE(registry);
    EXPECT_TRUE(registry->keys().empty());
}

TEST_F(RegistryFile, KeysAndValuesRoundTripWithEscapes) {
    Registry registry;
    ASSERT_TRUE(registry.setValue(R"(HKEY_CLASSES_ROOT\CLSID\{X})", "", "Friendly"));
    ASSERT_TRUE(registry.setValue(R"(HKEY_CLASSES_ROOT\CLSID\{X}\InprocServer32)", "ThreadingModel",
                                  "both"));
    ASSERT_TRUE(
        registry.setValue(R"(HKEY_LOCAL_MACHINE\SOFTWARE\A)", "PXPath", "C:\\dir \"q\"\nnext"));
    ASSERT_TRUE(registry.save(file));

    const auto loaded = Registry::load(file, nullptr);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->text(), registry.text());
    // Lookups ignore letter case in both the key path and the value name.
    EXPECT_EQ(loaded->value(R"(hkey_local_machine\software\a)", "pxpath"), "C:\\dir \"q\"\nnext");
    EXPECT_EQ(loaded->value(R"(HKEY_CLASSES_ROOT\CLSID\{X})", ""), "Friendly");
    EXPECT_FALSE(loaded->value(R"(HKEY_CLASSES_ROOT\CLSID\{X})", "Other"));
    // The parent key counts as present although only its subkeys were given values.
    EXPECT_TRUE(loaded->hasKey("HKEY_CLASSES_ROOT\\CLSID"));
    EXPECT_EQ(loaded->subkeys("HKEY_CLASSES_ROOT\\clsid"), std::vector<std::string>{"{X}"});
}

TEST_F(RegistryFile, DeleteTreeRemovesOnlyThatBranch) {
    Registry registry;
    registry.createKey(R"(R\A\B\C)");
    registry.createKey(R"(R\AB)");
    registry.createKey(R"(R\A]\D)");
    // R\AB and R\A]\D begin with the same text R\A but are not below it, so they must survive; the
    // second call finds nothing left and returns false.
    EXPECT_TRUE(registry.deleteTree(R"(r\a)"));
    EXPECT_FALSE(registry.deleteTree(R"(R\A)"));
    EXPECT_EQ(registry.keys(), (std::vector<std::string>{"R", R"(R\A])", R"(R\A]\D)", R"(R\AB)"}));
}

TEST_F(RegistryFile, RejectsInvalidPathsAndMalformedFiles) {
    Registry registry;
    for (const char* path : {"", "\\A", "A\\", "A\\\\B", "A\nB"})
        EXPECT_FALSE(registry.createKey(path)) << path;
    // Each text breaks one rule: a value before any section, a malformed quoted name, an unclosed
    // section header, a value without "=", text after a value, and an empty path segment.
    for (const char* text : {"@=\"outside\"\n", "[A]\n\"open=\"x\"\n", "[A\n", "[A]\n@\"x\"\n",
                             "[A]\n@=\"x\" tail\n", "[A\\\\B]\n"}) {
        write(text);
        std::string error;
        EXPECT_FALSE(Registry::load(file, &error)) << text;
        EXPECT_NE(error.find("registry.reg:"), std::string::npos) << error;
    }
}

} // namespace
