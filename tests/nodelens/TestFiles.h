#pragma once

#include <filesystem>
#include <string>

// A directory of its own for one test, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& file);

// Sets an environment variable for the lifetime of the object.
class ScopedSetting {
public:
    ScopedSetting(const char* name, const std::string& value);
    ~ScopedSetting();
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    std::string name_;
};

// A status file listing the given toners, with entries (pattern, mask, tooltip).
std::string statusFile(const std::string& tonerAttributes,
                       const std::string& entries = R"(<E STRING="Ready"><Status>[01][01]</Status>)"
                                                    R"(<Mask>[00][FF]</Mask></E>)");
