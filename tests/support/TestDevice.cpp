#include "tests/support/TestDevice.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/Debug.h"
#include "platform/Text.h"
#include "platform/sim/DebugLines.h"
#include "tests/support/FileContents.h"

namespace qxtest {

namespace fs = std::filesystem;

std::string TestDevice::Relative(std::u16string_view devicePath) {
    std::string relative = platform::Utf16ToUtf8(devicePath);
    for (char& c : relative) {
        c = c == '\\' ? '/' : c;
    }
    return relative.substr(relative.find_first_not_of('/'));
}

void TestDevice::WriteFile(const std::string& relative, const std::string& bytes) const {
    const fs::path path = Host(relative);
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TestDevice::ReadFile(const std::string& relative) const {
    return FileText(Host(relative));
}

struct DebugCapture::Impl {
    mutable std::mutex mutex;
    std::vector<std::string> lines;
    int sinkId = 0;
};

DebugCapture::DebugCapture() : impl_(std::make_shared<Impl>()) {
    // The sink holds its own reference to Impl and none to the capture, so the lines and the mutex
    // last as long as the sink does.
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
    // The copy is made before the lock is released, so the caller's list no longer changes.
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
