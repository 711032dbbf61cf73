// The eleven texts of the upgrade screen, by index.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

enum MessageText : int32_t {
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
};

constexpr int32_t MESSAGE_TEXT_COUNT = 11;
constexpr int32_t MESSAGE_TEXT_CHARS = 64; // terminator included

using MessageTextTable = std::array<std::unique_ptr<char16_t[]>, MESSAGE_TEXT_COUNT>;
