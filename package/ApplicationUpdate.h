// The application half of an upgrade: installs the "Application Data/" entries
// of the package's application archive below "\NAND Flash", with a marker file
// that shows an installation which did not complete.
#pragma once

#include <cstdint>
#include <string>

#include "package/ApplicationPlan.h"
#include "package/UpgradeContext.h"
#include "platform/Types.h"

// Pause before each archive entry, installed or skipped.
constexpr uint32_t kApplicationEntryPauseMs = 50;

// Runs the installation; 1 on success, 0 after the failure has been shown.
[[nodiscard]] int32_t UpdateApplication(UpgradeContext& controller);

// The marker file's line for the given time: "year-month-day;hour-minute-second\n",
// plain decimals without leading zeros.
std::string FormatMarkerLine(const platform::SystemTime& time);
