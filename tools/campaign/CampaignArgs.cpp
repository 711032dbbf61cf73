#include "tools/campaign/CampaignArgs.h"

#include <algorithm>
#include <iomanip>
#include <type_traits>

#include "platform/sim/NumberList.h"

namespace campaign {

namespace {

template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type {};

// The value of `spec` (named `arg` on the command line) into `target`; false
// with `error` set for a value the option does not take.
template <typename T>
bool ReadValue(const std::string& arg, const char* value, const OptionSpec& spec, T& target,
               std::string& error) {
    if constexpr (IsOptional<T>::value) {
        typename T::value_type read{};
        if (!ReadValue(arg, value, spec, read, error)) {
            return false;
        }
        target = std::move(read);
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        target = value;
        return true;
    } else if constexpr (std::is_same_v<T, Shard>) {
        if (!ParseShard(value, target)) {
            error = arg + " takes I/N (0 <= I < N), not \"" + value + "\"";
            return false;
        }
        return true;
    } else {
        const std::optional<T> number = platform::sim::ParseNumber<T>(value);
        if (!number) {
            error = arg + " takes a number, not \"" + value + "\"";
            return false;
        }
        if (*number < spec.least || *number > spec.most) {
            error = arg + " takes a number from " + std::to_string(spec.least) +
                    (spec.most == UINT64_MAX ? " on" : " to " + std::to_string(spec.most)) +
                    ", not " + value;
            return false;
        }
        target = *number;
        return true;
    }
}

const OptionSpec* FindSpec(const std::vector<OptionSpec>& specs, const std::string& arg) {
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& candidate : specs) {
        if (arg == candidate.name) {
            spec = &candidate;
        }
    }
    return spec;
}

} // namespace

bool ParseShard(const std::string& text, Shard& shard) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    const std::string_view whole = text;
    const std::optional<uint64_t> index =
        platform::sim::ParseNumber<uint64_t>(whole.substr(0, slash));
    const std::optional<uint64_t> count =
        platform::sim::ParseNumber<uint64_t>(whole.substr(slash + 1));
    if (!index || !count || *count == 0 || *index >= *count) {
        return false;
    }
    shard = {*index, *count};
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
        const OptionSpec* spec = FindSpec(specs, arg);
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
        const bool ok = std::visit(
            [&](auto* target) {
                if constexpr (std::is_same_v<decltype(target), bool*>) {
                    return true; // a switch, taken above
                } else {
                    return ReadValue(arg, value, *spec, *target, error);
                }
            },
            spec->target);
        if (!ok) {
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
    const auto line = [&out, width](const std::string& head, std::string_view text) {
        out << "  " << std::left << std::setw(static_cast<int>(width + 2)) << head << text << "\n";
    };
    for (const OptionSpec& spec : specs) {
        std::string_view text = spec.help;
        std::string head = usage(spec);
        for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
            line(head, text.substr(0, end));
            text.remove_prefix(end + 1);
            head.clear();
        }
        line(head, text);
    }
    line("--help", "this text");
}

void ProgressLine::Update(uint64_t done, const std::string& text) {
    if (quiet_) {
        return;
    }
    // About a hundred updates over the whole campaign.
    const uint64_t step = total_ / 100 + 1;
    // With a total of 2000 the step is 21, so the line is drawn at 21, 42 and so on when `done`
    // grows by one. The final count is drawn in any case.
    if (done != total_ && done < shown_ + step) {
        return;
    }
    shown_ = done;
    // The carriage return overwrites the old line, and the trailing spaces wipe the end of a
    // slightly longer one.
    out_ << "\r" << done << "/" << total_ << "  " << text << "   " << std::flush;
    drawn_ = true;
}

// Ends the line only if one was drawn, so a quiet campaign prints nothing and a second call has no
// effect.
void ProgressLine::Finish() {
    if (drawn_) {
        out_ << "\n";
        drawn_ = false;
    }
}

} // namespace campaign
