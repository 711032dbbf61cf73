// The fixture of the application installation's tests: a simulated device
// with a package on its SD card, a controller that records what the step
// shows, and the device clock moved on whenever the step waits.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "package/ApplicationUpdate.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/FileFaults.h"
#include "tests/support/RecordingContext.h"
#include "tests/support/TestDevice.h"
#include "tools/fwpack/lib/ZipBuilder.h"

namespace qxtest::application {

namespace fs = std::filesystem;

constexpr uint32_t kArchiveOffset = 128;
constexpr char kMarker[] = "NAND Flash/QX40/app_upgrade.dat";
constexpr char kFontEntry[] = "Application Data/FONT/산돌고딕M.ttf";
constexpr char kFontFile[] = "FONT/산돌고딕M.ttf";

using qxtest::FailurePanel;
using qxtest::Panel;

// Records what the step shows instead of drawing it.
class FakeController final : public qxtest::RecordingContext {
public:
    // Every new value the step reports, repeats included.
    void ReportProgress(int32_t percent, bool isNew) override {
        if (isNew) {
            progress.push_back(percent);
        }
    }

    std::vector<int32_t> progress;
};

inline std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

inline fwpack::ZipInput File(std::string name, std::string_view content) {
    fwpack::ZipInput input;
    input.name = std::move(name);
    input.data = Bytes(content);
    return input;
}

inline fwpack::ZipInput Folder(std::string name) {
    fwpack::ZipInput input;
    input.name = std::move(name);
    return input;
}

inline std::string Filler(size_t size, char c) {
    return std::string(size, c);
}

using HeaderEdit = std::function<void(PackageHeader& header, uint64_t fileSize)>;

// Every path below the device folder, except the installation folder's content.
inline std::set<std::string> PathsOutsideInstallFolder(const qxtest::TestDevice& device) {
    std::set<std::string> paths;
    const fs::path installFolder = device.Host("NAND Flash");
    for (auto it = fs::recursive_directory_iterator(device.Root());
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == installFolder) {
            it.disable_recursion_pending();
            continue;
        }
        paths.insert(fs::relative(it->path(), device.Root()).string());
    }
    return paths;
}

inline void MakeReadOnly(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

class ApplicationUpdateTest : public ::testing::Test {
protected:
    // Faults and hooks a test set do not outlive it.
    ~ApplicationUpdateTest() override {
        platform::sim::SetFileFaults({});
        platform::sim::SetFileChangeHook(nullptr);
    }

    // Writes a package holding `archive` at kArchiveOffset in `folder` (below the
    // device root) and gives the controller its header, as the device check would.
    void StorePackage(const std::vector<uint8_t>& archive, const HeaderEdit& edit = nullptr,
                      const std::string& folder = "SD Card") {
        PackageHeader header = PackageHeader::Built();
        header.SetAppArchive(kArchiveOffset, archive.size());
        std::string bytes(kArchiveOffset, '\0');
        bytes.append(archive.begin(), archive.end());
        if (edit) {
            edit(header, bytes.size());
        }
        std::memcpy(bytes.data(), header.bytes, PackageHeader::kSize);
        device.WriteFile(folder + "/VTQX40FWDATA.FWD", bytes);
        controller.header = header;
        controller.updateKind = ComputeUpdateKind(header);
    }

    void StoreEntries(const std::vector<fwpack::ZipInput>& entries) {
        StorePackage(fwpack::BuildZip(entries));
    }

    int32_t Run() { return UpdateApplication(controller); }

    // Content of an installed file, below "\NAND Flash".
    std::string Installed(const std::string& relative) const {
        return device.ReadFile("NAND Flash/" + relative);
    }
    bool IsInstalled(const std::string& relative) const {
        return fs::is_regular_file(device.Host("NAND Flash/" + relative));
    }
    bool MarkerPresent() const { return fs::is_regular_file(device.Host(kMarker)); }

    // The pauses between entries pass in device time, moved on whenever the
    // step waits.
    platform::sim::ManualClock clock;
    platform::sim::DeviceThread testThread;
    platform::sim::AutoAdvance advance{clock};
    qxtest::TestDevice device;
    qxtest::DebugCapture log;
    FakeController controller;
};

} // namespace qxtest::application
