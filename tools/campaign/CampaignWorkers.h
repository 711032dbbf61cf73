// A campaign's runs spread over worker processes, each an independent device
// of its own (the simulated device is one per process), and the results that
// add up over workers and shards.
//
// A result type lists its fields once, and so can be sent from a worker and
// added into the campaign's total:
//   template <typename Visit> void Fields(Visit& visit) {
//       visit("runs", runs);  visit("outcomes", outcomes);  ...
//   }
// Fields are counters (uint32_t, uint64_t), counts by name
// (std::map<std::string, uint32_t>), texts in run order (OrderedTexts: what
// each run found, sorted by the run's place once every part is in), texts by
// key (KeyedTexts: the same text from every worker, kept once) and maps by name
// of a type that lists its fields the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/campaign/CampaignArgs.h"

namespace campaign {

using OrderedTexts = std::vector<std::pair<uint64_t, std::string>>; // (place in the run, text)
using KeyedTexts = std::map<uint64_t, std::string>;

// Where the runs of a campaign report while they go: whole blocks of lines for
// standard output (a violation with its replay command, one line per run),
// notes for standard error, and progress. A worker sends them to the campaign
// that started it, which prints them as they come.
class RunReport {
public:
    virtual ~RunReport() = default;
    virtual void Print(const std::string& lines) = 0;
    virtual void Note(const std::string& lines) = 0;
    // `done` of `total` runs or cut points, `violations` of them broke a rule.
    virtual void Progress(uint64_t done, uint64_t total, uint64_t violations) = 0;
};

// The report of a campaign run in this process: standard output and error
// (notes and the progress line left out when quiet).
class ConsoleReport final : public RunReport {
public:
    ConsoleReport(std::ostream& out, std::ostream& err, bool quiet);
    ~ConsoleReport() override;
    void Print(const std::string& lines) override;
    void Note(const std::string& lines) override;
    void Progress(uint64_t done, uint64_t total, uint64_t violations) override;

private:
    std::ostream& out_;
    std::ostream& err_;
    bool quiet_;
    ProgressLine progress_;
};

// Runs `work` for the shard, in this process when `jobs` is 1, else in `jobs`
// worker processes, worker j on shard.Split(j, jobs) (so that together they
// run the shard's runs once each). `work` returns its encoded result, which is
// handed to `add`; what the workers report goes to `report` as it comes. A
// worker's usage error is thrown as a UsageError, any other failure of a
// worker (an exception, a crash, an end without its result) as a
// std::runtime_error, after every worker has ended.
using ShardWork = std::function<std::string(const Shard& shard, RunReport& report)>;
void RunShard(uint32_t jobs, const Shard& shard, const ShardWork& work, RunReport& report,
              const std::function<void(std::string_view encoded)>& add);

// SIGINT and SIGTERM end the campaign: its worker processes are ended, the
// device folders of its rigs removed, and the process exits with 128 + the
// signal. Call it before any other thread starts.
void EndCampaignOnStopSignals();

// ---- Results that add up ------------------------------------------------------

namespace detail {

// Field lines: path, key and value, separated by tabs; a nested map's path
// goes on with the key and the field's name, separated by kPathSeparator.
inline constexpr char kPathSeparator = '\x1f';
std::string Escape(std::string_view text);
std::string Unescape(std::string_view text);
struct FieldLine {
    std::string path;
    std::string key;
    std::string value;
};
std::vector<FieldLine> ParseFieldLines(std::string_view text);
uint64_t ParseCount(const std::string& text);

class FieldEncoder {
public:
    FieldEncoder(std::string prefix, std::string& out) : prefix_(std::move(prefix)), out_(out) {}
    void operator()(const char* name, uint32_t& value) { Put(name, "", Count(value)); }
    void operator()(const char* name, uint64_t& value) { Put(name, "", Count(value)); }
    void operator()(const char* name, std::map<std::string, uint32_t>& counts) {
        for (const auto& [key, count] : counts) {
            Put(name, key, Count(count));
        }
    }
    void operator()(const char* name, OrderedTexts& texts) {
        for (const auto& [order, text] : texts) {
            Put(name, Count(order), text);
        }
    }
    void operator()(const char* name, KeyedTexts& texts) {
        for (const auto& [key, text] : texts) {
            Put(name, Count(key), text);
        }
    }
    template <typename T> void operator()(const char* name, std::map<std::string, T>& nested) {
        for (auto& [key, value] : nested) {
            FieldEncoder inner(prefix_ + name + kPathSeparator + key + kPathSeparator, out_);
            value.Fields(inner);
        }
    }

private:
    static std::string Count(uint64_t value) { return std::to_string(value); }
    void Put(const char* name, const std::string& key, const std::string& value) {
        out_ += Escape(prefix_ + name) + '\t' + Escape(key) + '\t' + Escape(value) + '\n';
    }

    std::string prefix_;
    std::string& out_;
};

class FieldAdder {
public:
    FieldAdder(std::string prefix, const std::vector<FieldLine>& lines)
        : prefix_(std::move(prefix)), lines_(lines) {}
    void operator()(const char* name, uint32_t& value) {
        Each(name, [&](const FieldLine& line) {
            value += static_cast<uint32_t>(ParseCount(line.value));
        });
    }
    void operator()(const char* name, uint64_t& value) {
        Each(name, [&](const FieldLine& line) { value += ParseCount(line.value); });
    }
    void operator()(const char* name, std::map<std::string, uint32_t>& counts) {
        Each(name, [&](const FieldLine& line) {
            counts[line.key] += static_cast<uint32_t>(ParseCount(line.value));
        });
    }
    void operator()(const char* name, OrderedTexts& texts) {
        Each(name,
             [&](const FieldLine& line) { texts.emplace_back(ParseCount(line.key), line.value); });
    }
    void operator()(const char* name, KeyedTexts& texts) {
        Each(name, [&](const FieldLine& line) { texts.emplace(ParseCount(line.key), line.value); });
    }
    template <typename T> void operator()(const char* name, std::map<std::string, T>& nested) {
        const std::string start = prefix_ + name + kPathSeparator;
        std::set<std::string> keys;
        for (const FieldLine& line : lines_) {
            if (line.path.starts_with(start)) {
                const size_t end = line.path.find(kPathSeparator, start.size());
                keys.insert(line.path.substr(start.size(), end - start.size()));
            }
        }
        for (const std::string& key : keys) {
            FieldAdder inner(start + key + kPathSeparator, lines_);
            nested[key].Fields(inner);
        }
    }

private:
    template <typename Add> void Each(const char* name, Add add) {
        const std::string path = prefix_ + name;
        for (const FieldLine& line : lines_) {
            if (line.path == path) {
                add(line);
            }
        }
    }

    std::string prefix_;
    const std::vector<FieldLine>& lines_;
};

} // namespace detail

template <typename Result> std::string EncodeResult(Result& result) {
    std::string text;
    detail::FieldEncoder encoder("", text);
    result.Fields(encoder);
    return text;
}

// Adds an encoded result into `total`; std::runtime_error when it is damaged.
template <typename Result> void AddEncodedResult(std::string_view encoded, Result& total) {
    const std::vector<detail::FieldLine> lines = detail::ParseFieldLines(encoded);
    detail::FieldAdder adder("", lines);
    total.Fields(adder);
}

// The texts in run order (stable: one run's texts keep their own order).
void SortByPlace(OrderedTexts& texts);

// ---- Figures files --------------------------------------------------------------

// A part's figures, for `campaign add-up` to add to the other parts' (the
// shards a batch runner ran on other machines). The file's first line names
// the campaign, the second the command line the part ran (without its shard,
// its workers and the file itself), so that only parts of one campaign add up.
struct FiguresFile {
    std::string campaign; // "faults", "power-cuts"
    std::string command;  // "--runs 100000 --seed 1000001"
    std::string shard;    // "0/4"
    std::string encoded;  // the figures (EncodeResult)
};
// Written whole or not at all; false with `error` set when it cannot be.
bool WriteFiguresFile(const std::string& path, const FiguresFile& figures, std::string& error);
// False with `error` set when the file cannot be read or is no figures file.
bool ReadFiguresFile(const std::string& path, FiguresFile& figures, std::string& error);
// The command line words that a part's figures depend on: argv[first..argc)
// without --shard, --jobs, --figures (and their values) and --quiet, --verbose.
std::string PartCommand(int argc, char** argv, int first);

} // namespace campaign
