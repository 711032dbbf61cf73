// The texts of the upgrade screen, by index, and the table that holds them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

enum class MessageText : int32_t {
    Notice = 0,
    Error = 1,
    Progress = 2,
    DeviceChecking = 3,
    DeviceInit = 4,
    DeviceInitFail = 5,
    SDCardChecking = 6,
    SDCardDetectFail = 7,
    UpgradeFileNotExist = 8,
    UpgradeFail = 9,
    UpgradeFailRetry = 10,
    // A device with trusted keys refuses a package that is not signed by one of them.
    UpgradeFileBadSignature = 11,
};

constexpr int32_t MESSAGE_TEXT_COUNT = 12;
constexpr int32_t MESSAGE_TEXT_CHARS = 64; // terminator included

// One owned buffer per text, indexed by MessageText.
class MessageTextTable {
public:
    using Text = std::unique_ptr<char16_t[]>;

    Text& operator[](MessageText index) { return texts_[static_cast<size_t>(index)]; }
    const Text& operator[](MessageText index) const { return texts_[static_cast<size_t>(index)]; }
    static constexpr size_t size() { return MESSAGE_TEXT_COUNT; }
    auto begin() { return texts_.begin(); }
    auto end() { return texts_.end(); }
    auto begin() const { return texts_.begin(); }
    auto end() const { return texts_.end(); }

private:
    std::array<Text, MESSAGE_TEXT_COUNT> texts_;
};
