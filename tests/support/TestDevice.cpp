#include "tests/support/TestDevice.h"

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "platform/Debug.h"
#include "platform/Text.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/DevicePaths.h"

namespace qxtest {

namespace fs = std::filesystem;

TestDevice::TestDevice(Stores stores) {
    std::random_device rd;
    root_ = fs::temp_directory_path() /
            ("qxdev-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(root_ / "fs");
    fs::create_directories(root_ / "run");
    if (stores != Stores::None) {
        fs::create_directories(root_ / "fs" / "NAND Flash");
    }
    if (stores == Stores::Both) {
        fs::create_directories(root_ / "fs" / "SD Card");
    }
    platform::sim::SetDeviceRoot(root_);
}

TestDevice::~TestDevice() {
    std::error_code ec;
    // Read-only files must be writable again before removal.
    for (auto it = fs::recursive_directory_iterator(root_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
}

void TestDevice::WriteFile(const std::string& relative, const std::string& bytes) const {
    const fs::path path = Host(relative);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TestDevice::ReadFile(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct DebugCapture::Impl {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    int sinkId = 0;
};

DebugCapture::DebugCapture() : impl_(std::make_shared<Impl>()) {
    impl_->sinkId = platform::sim::AddDebugSink([impl = impl_](std::u16string_view line) {
        std::lock_guard lock(impl->mutex);
        impl->lines.push_back(platform::Utf16ToUtf8(line));
    });
}

DebugCapture::~DebugCapture() {
    platform::sim::RemoveDebugSink(impl_->sinkId);
}

std::vector<std::string> DebugCapture::Lines() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lines;
}

bool DebugCapture::Contains(const std::string& text) const {
    std::lock_guard lock(impl_->mutex);
    for (const auto& line : impl_->lines) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void DebugCapture::Clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->lines.clear();
}

} // namespace qxtest
