// `fwpack info --json`: the findings of an inspection as one JSON document for
// build pipelines, beside the listing for people. Its "formatVersion" changes
// only when a member changes meaning or goes; new members may appear.
#pragma once

#include <string>

#include "tools/fwpack/lib/PackageInspector.h"

namespace fwpack {

inline constexpr int kInfoJsonFormatVersion = 1;

std::string FormatReportJson(const PackageReport& report, const std::string& path);
// The document for a file that could not be read at all.
std::string FormatUnreadableJson(const std::string& path, const std::string& error);

} // namespace fwpack
