#include "tools/campaign/CampaignArgs.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iomanip>

namespace campaign {

namespace {

template <typename T> bool ParseNumber(const char* text, T& value) {
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end && ptr != text;
}

} // namespace

bool ParseShard(const std::string& text, Shard& shard) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    Shard parsed;
    const std::string index = text.substr(0, slash);
    const std::string count = text.substr(slash + 1);
    if (!ParseNumber(index.c_str(), parsed.index) || !ParseNumber(count.c_str(), parsed.count) ||
        parsed.count == 0 || parsed.index >= parsed.count) {
        return false;
    }
    shard = parsed;
    return true;
}

bool ParseOptions(int argc, char** argv, int first, const std::vector<OptionSpec>& specs,
                  bool& help, std::string& error) {
    help = false;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& candidate : specs) {
            if (arg == candidate.name) {
                spec = &candidate;
            }
        }
        if (spec == nullptr) {
            error = "unknown option " + arg;
            return false;
        }
        if (bool* const* flag = std::get_if<bool*>(&spec->target)) {
            **flag = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        const char* value = argv[++i];
        if (std::string* const* text = std::get_if<std::string*>(&spec->target)) {
            **text = value;
            continue;
        }
        if (Shard* const* shard = std::get_if<Shard*>(&spec->target)) {
            if (!ParseShard(value, **shard)) {
                error = arg + " takes I/N (0 <= I < N), not \"" + value + "\"";
                return false;
            }
            continue;
        }
        const bool ok = std::visit(
            [&](auto* target) {
                using Target = decltype(target);
                if constexpr (std::is_same_v<Target, bool*> ||
                              std::is_same_v<Target, std::string*> ||
                              std::is_same_v<Target, Shard*>) {
                    return false;
                } else {
                    return ParseNumber(value, *target);
                }
            },
            spec->target);
        if (!ok) {
            error = arg + " takes a number, not \"" + value + "\"";
            return false;
        }
        const uint64_t number = std::visit(
            [](auto* target) -> uint64_t {
                using Target = decltype(target);
                if constexpr (std::is_same_v<Target, std::string*> ||
                              std::is_same_v<Target, Shard*>) {
                    return 0;
                } else {
                    return static_cast<uint64_t>(*target);
                }
            },
            spec->target);
        if (number < spec->least || number > spec->most) {
            error = arg + " takes a number from " + std::to_string(spec->least) +
                    (spec->most == UINT64_MAX ? " on" : " to " + std::to_string(spec->most)) +
                    ", not " + value;
            return false;
        }
    }
    return true;
}

void PrintOptions(const std::vector<OptionSpec>& specs, std::ostream& out) {
    const auto usage = [](const OptionSpec& spec) {
        return std::string(spec.name) + (*spec.value != 0 ? std::string(" ") + spec.value : "");
    };
    size_t width = std::string("--help").size();
    for (const OptionSpec& spec : specs) {
        width = std::max(width, usage(spec).size());
    }
    for (const OptionSpec& spec : specs) {
        out << "  " << std::left << std::setw(static_cast<int>(width + 2)) << usage(spec)
            << spec.help << "\n";
    }
    out << "  " << std::left << std::setw(static_cast<int>(width + 2)) << "--help"
        << "this text\n";
}

void ProgressLine::Update(uint64_t done, const std::string& text) {
    if (quiet_) {
        return;
    }
    // About a hundred updates over the whole campaign.
    const uint64_t step = total_ / 100 + 1;
    if (done != total_ && done < shown_ + step) {
        return;
    }
    shown_ = done;
    out_ << "\r" << done << "/" << total_ << "  " << text << "   " << std::flush;
    drawn_ = true;
}

void ProgressLine::Finish() {
    if (drawn_) {
        out_ << "\n";
        drawn_ = false;
    }
}

} // namespace campaign
