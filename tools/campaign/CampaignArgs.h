// Command-line options of the campaign subcommands: "--name value" pairs and
// "--flag" switches, read into the fields they name.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace campaign {

// One part of a campaign's runs: every `count`-th run (or cut point) from
// `index`. The parts 0/N .. N-1/N together are the whole campaign, each run in
// exactly one of them, so that a batch runner can spread one campaign over
// machines and add up their figures.
struct Shard {
    uint64_t index = 0;
    uint64_t count = 1;

    bool Takes(uint64_t item) const { return item % count == index; }
    // How many of the items 0 .. items-1 this shard takes.
    uint64_t TakenOf(uint64_t items) const {
        return index >= items ? 0 : (items - index + count - 1) / count;
    }
    // The part of this shard that worker `job` of `jobs` takes.
    Shard Split(uint32_t job, uint32_t jobs) const { return {index + count * job, count * jobs}; }
    bool Whole() const { return count == 1; }
    std::string Text() const { return std::to_string(index) + "/" + std::to_string(count); }
};
// "I/N" with 0 <= I < N; false for anything else.
bool ParseShard(const std::string& text, Shard& shard);

// A number is decimal digits and nothing else (platform::sim::ParseNumber). An
// optional target is set only when its option is given, so that every value
// of its type stays one the option can take.
struct OptionSpec {
    const char* name;  // "--runs"
    const char* value; // what the value stands for ("N"), empty for a switch
    const char* help;  // "runs (default 2000)"; a '\n' continues it on the next line
    std::variant<uint32_t*, uint64_t*, bool*, std::string*, Shard*, std::optional<uint32_t>*,
                 std::optional<uint64_t>*, std::optional<std::string>*>
        target;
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
// One line per option: its name and value, then its text, the texts aligned
// (the lines a text continues on as well).
void PrintOptions(const std::vector<OptionSpec>& specs, std::ostream& out);

// A progress line on the terminal, redrawn about a hundred times in a campaign.
class ProgressLine {
public:
    ProgressLine(std::ostream& out, bool quiet, uint64_t total)
        : out_(out), quiet_(quiet), total_(total) {}
    void Update(uint64_t done, const std::string& text);
    void SetTotal(uint64_t total) { total_ = total; }
    void Finish();

private:
    std::ostream& out_;
    bool quiet_;
    uint64_t total_;
    uint64_t shown_ = 0;
    bool drawn_ = false;
};

} // namespace campaign
