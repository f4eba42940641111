/*
 * Implements the helpers the tests share. TempDir is a unique temporary directory that is removed
 * with all its contents on destruction. Whole files can be written under it and read back.
 * ScopedSetting sets an environment variable for a scope, and statusFile builds status-file XML
 * from given toner attributes and entries.
 */
#include "TestFiles.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable, and afterwards
    // it holds the created path.
    char pattern[] = "/tmp/nodelens-test-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
    const auto file = path_ / name;
    // Parent directories are created first, so names such as conf/ppd/Office.ppd work in an empty
    // directory.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

ScopedSetting::ScopedSetting(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
}

// The destructor unsets the variable; it does not restore any value the variable had before.
ScopedSetting::~ScopedSetting() {
    ::unsetenv(name_.c_str());
}

std::string statusFile(const std::string& tonerAttributes, const std::string& entries) {
    return "<?xml version=\"1.0\"?>\n<Printer><TonerOrder " + tonerAttributes + "/><Status>\n" +
           entries + "\n</Status></Printer>\n";
}
