// `nandtool info --json` and `nandtool verify --json`: the findings of an
// inspection or a verification as one JSON document for build pipelines,
// beside the text for people. "formatVersion" changes only when a member
// changes meaning or goes; new members may appear.
#pragma once

#include <string>

#include "tools/nandtool/NandInfo.h"
#include "tools/nandtool/NandVerify.h"

namespace nandtool {

inline constexpr int kNandJsonFormatVersion = 1;

std::string FormatInfoJson(const InfoReport& report, const std::string& image, ScanRange range);
std::string FormatVerifyJson(const VerifyReport& report, const std::string& image,
                             const std::string& package);
// The document of a command that could not look at the image at all.
std::string FormatErrorJson(const std::string& command, const std::string& image,
                            const std::string& error);

} // namespace nandtool
