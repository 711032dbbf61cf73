// The application half of an upgrade: installs the "Application Data/" entries
// of the package's application archive below "\NAND Flash", with a marker file
// that shows an installation which did not complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "package/ApplicationPlan.h"
#include "package/UpgradeContext.h"
#include "platform/Types.h"

// Every entry is first extracted beside its target under the target's name with
// this suffix; only when all are there are they renamed over their targets.
constexpr char16_t kApplicationTemporarySuffix[] = u".qxnew";
// How deep below the base folder leftover temporary files are looked for.
constexpr int kApplicationFolderDepth = 16;
// Pause before each archive entry, installed or skipped.
constexpr uint32_t kApplicationEntryPauseMs = 50;

// Runs the installation; 1 on success, 0 after the failure has been shown.
int32_t UpdateApplication(UpgradeContext& controller);

// The marker file's line for the given time: "year-month-day;hour-minute-second\n",
// plain decimals without leading zeros.
std::string FormatMarkerLine(const platform::SystemTime& time);

// The path below the base folder for the part of an entry name after the prefix:
// leading separators and drive prefixes removed, so that it cannot name a place
// outside the base folder. Empty when a ".." segment remains.
std::optional<std::u16string> SafeRelativePath(std::u16string_view relative);
