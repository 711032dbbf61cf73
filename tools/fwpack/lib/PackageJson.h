// `fwpack info --json`: the findings of an inspection as one JSON document for
// build pipelines, beside the listing for people. Its "formatVersion" changes
// only when a member changes meaning or goes; new members may appear.
#pragma once

#include <string>

#include "tools/fwpack/lib/PackageInspector.h"
#include "tools/fwpack/lib/SignatureReport.h"

namespace fwpack {

inline constexpr int kInfoJsonFormatVersion = 1;

// `signature` is the package's signature block as SignatureReport finds it;
// "sound" is what the exit status says: the package and its signature hold
// (with keys given: a device holding them installs it).
std::string FormatReportJson(const PackageReport& report, const SignatureReport& signature,
                             const std::string& path);
// The document for a file that could not be read at all.
std::string FormatUnreadableJson(const std::string& path, const std::string& error);

} // namespace fwpack
