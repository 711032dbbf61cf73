// Command-line options of the campaign subcommands: "--name value" pairs and
// "--flag" switches, read into the fields they name.
#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace campaign {

struct OptionSpec {
    const char* name; // "--runs"
    const char* help; // "N   runs (default 2000)"
    std::variant<uint32_t*, uint64_t*, bool*, std::string*> target;
    uint64_t least = 0; // the range a number must lie in
    uint64_t most = UINT64_MAX;
};

// A command line that cannot be run (a value that only the campaign itself can
// judge, such as a cut beyond the run): exit status 2, like a parse error.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads argv[first..argc) into the targets. False with `error` set for an
// unknown option, a value that is no number or one outside its range; `help`
// is set by "--help".
bool ParseOptions(int argc, char** argv, int first, const std::vector<OptionSpec>& specs,
                  bool& help, std::string& error);
void PrintOptions(const std::vector<OptionSpec>& specs, std::ostream& out);

// A progress line on the terminal, redrawn about a hundred times in a campaign.
class ProgressLine {
public:
    ProgressLine(std::ostream& out, bool quiet, uint64_t total)
        : out_(out), quiet_(quiet), total_(total) {}
    void Update(uint64_t done, const std::string& text);
    void Finish();

private:
    std::ostream& out_;
    bool quiet_;
    uint64_t total_;
    uint64_t shown_ = 0;
    bool drawn_ = false;
};

} // namespace campaign
