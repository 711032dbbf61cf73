// Runs nandtool's commands in-process, capturing what they print.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/nandtool/NandtoolCli.h"

namespace qxtest {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

inline ToolRun Nandtool(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = nandtool::RunNandtool(args, out, err);
    return {status, out.str(), err.str()};
}

} // namespace qxtest
