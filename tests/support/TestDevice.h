// Test helpers: a temporary simulated device folder, and a capture of the
// debug output.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/DeviceFolder.h"

namespace qxtest {

// A fresh device folder (DEVICE/fs with "SD Card" and "NAND Flash" unless told
// otherwise) installed as the process's device root; removed at the end.
class TestDevice {
public:
    using Stores = tools::DeviceFolder::Stores;
    explicit TestDevice(Stores stores = Stores::Both) : folder_("qxdev", stores) {}

    const std::filesystem::path& Root() const { return folder_.Root(); }
    std::filesystem::path Fs() const { return Root() / "fs"; }
    // Host path of a device path below fs/ written with '/' ("SD Card/x.bin").
    // The text is UTF-8 on every system (a plain string would be the ANSI code
    // page on Windows).
    std::filesystem::path Host(const std::string& relative) const {
        return Fs() / std::filesystem::path(std::u8string(relative.begin(), relative.end()));
    }
    // The relative form Host takes of a device path ("\\NAND Flash\\x" -> "NAND Flash/x").
    static std::string Relative(std::u16string_view devicePath);
    void WriteFile(const std::string& relative, const std::string& bytes) const;
    std::string ReadFile(const std::string& relative) const;

private:
    tools::DeviceFolder folder_;
};

// Collects every debug line (UTF-8) while it lives.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const; // some line contains it
    void Clear();

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

} // namespace qxtest
