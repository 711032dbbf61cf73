// The nandtool command line: `nandtool COMMAND [options]`, the commands create,
// info, verify and extract. Kept apart from main() so tests run it in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace nandtool {

// The arguments after the program name; the exit status.
int RunNandtool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace nandtool
