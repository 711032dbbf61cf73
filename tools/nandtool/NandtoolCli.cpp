#include "tools/nandtool/NandtoolCli.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "platform/Debug.h"
#include "platform/Text.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/OutputFile.h"
#include "tools/nandtool/NandCreate.h"
#include "tools/nandtool/NandExtract.h"
#include "tools/nandtool/NandInfo.h"
#include "tools/nandtool/NandInfoText.h"
#include "tools/nandtool/NandJson.h"
#include "tools/nandtool/NandVerify.h"
#include "tools/nandtool/NandtoolCommon.h"
#include "tools/nandtool/PackageImages.h"

namespace nandtool {

namespace {

constexpr char kUsage[] =
    "usage: nandtool COMMAND [options]\n"
    "\n"
    "Creates, inspects and checks raw NAND images (2112 bytes a page: 2048 data\n"
    "bytes and 64 spare bytes; 64 pages a block; 1024 blocks; 138412032 bytes),\n"
    "through the same flash driver, ECC and flash map the upgrader uses.\n"
    "\n"
    "commands:\n"
    "  create IMAGE [--bad-blocks LIST] [--factory] [--force]\n"
    "  info IMAGE [--all] [--json]\n"
    "  verify IMAGE --package FILE [--json]\n"
    "  extract IMAGE --region NAME -o FILE [--length N]\n"
    "\n"
    "`nandtool COMMAND --help` tells more. Every command takes --debug, which\n"
    "shows the flash driver's own log lines on standard error.\n"
    "Exit status: 0 done (verify: everything holds), 1 verify found mismatches or\n"
    "extract met unreadable pages, 2 bad arguments or unreadable files.\n";

// The help texts are plain prose: what Parse accepts comes from the Commands table, so an option
// added or renamed there needs its line here as well.
constexpr char kCreateHelp[] =
    "usage: nandtool create IMAGE [--bad-blocks LIST] [--factory] [--force]\n"
    "\n"
    "Writes a new erased chip image (every byte 0xFF).\n"
    "  --bad-blocks LIST  factory bad blocks, e.g. 3,17,300-302: spare byte 5 of\n"
    "                     each block's first page becomes 0x00\n"
    "  --factory          the state of a device before its first upgrade: a boot\n"
    "                     page with a boot configuration at byte 512 (BootDelay 5,\n"
    "                     LaunchAddress = dwImageStart = 0x80100000, dwImageLength\n"
    "                     0x1200000, ReservedSizeUnitMB 63), a 384 KiB OS image in\n"
    "                     slot 1st (blocks validated and marked reserved, bad\n"
    "                     blocks skipped, the slot padded with 0xFF pages), the slot\n"
    "                     record naming 1st and the checksum record of slot 1st\n"
    "                     (the sum of the slot's pages as stored)\n"
    "  --force            replace an existing file\n";

constexpr char kInfoHelp[] =
    "usage: nandtool info IMAGE [--all] [--json]\n"
    "\n"
    "Shows the block marks (one character a block, 64 a line), the boot\n"
    "configuration, the slot record (the first block from 256 whose status is\n"
    "exactly reserved, as the upgrader finds it), both checksum records and\n"
    "whether each matches its slot's pages as read through the driver (bad blocks\n"
    "skipped), each region's pages, and an ECC scan of the raw pages: clean,\n"
    "corrected and uncorrectable chunks, stored-code bit errors, erased pages.\n"
    "  --all   scan the whole chip instead of the raw area (blocks 0-503)\n"
    "  --json  the same findings as one JSON document (\"formatVersion\" 1)\n";

constexpr char kVerifyHelp[] =
    "usage: nandtool verify IMAGE --package FILE [--json]\n"
    "\n"
    "Checks that the image holds what an upgrade with the firmware package must\n"
    "leave: the boot loader and both logos with the programming's padding (after\n"
    "a short image every page repeats the page buffer as the last read left it),\n"
    "the OS image in the slot the slot record names, that slot's checksum record,\n"
    "and the boot configuration (LaunchAddress = dwImageStart = the OS image's\n"
    "start address, dwImageLength 0x1200000, ReservedSizeUnitMB 63). Blocks marked\n"
    "bad are skipped as the programming skips them. NAND.NB0 is not compared: the\n"
    "upgrader keeps page 0 as it was. Every mismatch is reported with its region,\n"
    "page, byte offset, expected and found value. Exit status 0 only when all hold.\n"
    "  --json  the same findings as one JSON document (\"formatVersion\" 1)\n";

// The suffixes are those of ParseNumber, powers of two: 384K is 393216 bytes and 1M is 1048576.
constexpr char kExtractHelp[] =
    "usage: nandtool extract IMAGE --region NAME -o FILE [--length N]\n"
    "\n"
    "Writes a region's content, read page by page through the driver, following\n"
    "the bad-block skipping of the programming. Regions: mboot, bootlogo,\n"
    "emergency, os-1st, os-2nd, os (the slot the slot record names), bootpage,\n"
    "slot-record, checksum-1st, checksum-2nd.\n"
    "  --length N  at most N bytes (decimal, 0x hex, K or M suffix)\n";

// The arguments of one command: its positional image and its options.
struct Arguments {
    // Empty means not given yet; Parse relies on that to tell the first positional argument from a
    // surplus one.
    std::string image;
    // Keyed by the option as typed, dashes included. A repeated option overwrites the earlier
    // value, so the last one wins.
    std::map<std::string, std::string> values; // options with a value
    // Only true is ever stored, so the handlers test for the key's presence and not for its value.
    std::map<std::string, bool> flags;
    bool help = false;
};

// What one command accepts beyond --help, -h and --debug, which Parse recognises for every
// command. An option must be in just one of the lists: withValue is searched first and swallows
// the argument that follows.
struct CommandOptions {
    std::vector<std::string> withValue;
    std::vector<std::string> flags;
};

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Sorts the arguments after the command name in a single pass, in any order. Returns nothing once
// a complaint has been written to `err`, so the caller only has to pass on the error status. A bad
// option is refused even when --help is also present, because the pass does not stop at --help.
std::optional<Arguments> Parse(const std::vector<std::string>& args, const CommandOptions& accepted,
                               std::ostream& err) {
    Arguments parsed;
    // args[0] is the command's name, used below only as the prefix of messages.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
        } else if (arg == "--debug") {
            parsed.flags[arg] = true;
        } else if (Contains(accepted.withValue, arg)) {
            if (i + 1 >= args.size()) {
                err << "nandtool " << args[0] << ": " << arg << " needs a value\n";
                return std::nullopt;
            }
            // The next argument is taken whatever it looks like: in `-o --all` the output file is
            // named "--all". The increment keeps the loop from reading the value again as an
            // option or an image.
            parsed.values[arg] = args[++i];
        } else if (Contains(accepted.flags, arg)) {
            // Tested before the dash check below, which would otherwise refuse each listed flag as
            // unknown.
            parsed.flags[arg] = true;
        } else if (!arg.empty() && arg[0] == '-') {
            err << "nandtool " << args[0] << ": unknown option " << platform::QuotedForMessage(arg)
                << "\n";
            return std::nullopt;
        } else if (parsed.image.empty()) {
            parsed.image = arg;
        } else {
            err << "nandtool " << args[0] << ": one image only (" << platform::QuotedForMessage(arg)
                << ")\n";
            return std::nullopt;
        }
    }
    // Checked after the loop, since the image may follow the options. Help needs no image; an
    // empty string given as the image counts as none.
    if (!parsed.help && parsed.image.empty()) {
        err << "nandtool " << args[0] << ": no IMAGE given (see --help)\n";
        return std::nullopt;
    }
    return parsed;
}

std::unique_ptr<MountedImage> OpenOrComplain(const std::string& path, std::ostream& err) {
    platform::ErrorOr<std::unique_ptr<MountedImage>> image =
        MountedImage::Open(path, ImageAccess::ReadOnly);
    if (!image) {
        err << "nandtool: " << image.ErrorMessage() << "\n";
        return nullptr;
    }
    return image.Release();
}

int Create(const Arguments& a, std::ostream& out, std::ostream& err) {
    CreateOptions options;
    options.image = a.image;
    options.factory = a.flags.contains("--factory");
    options.force = a.flags.contains("--force");
    if (const auto list = a.values.find("--bad-blocks"); list != a.values.end()) {
        const auto blocks = ParseBlockList(list->second, kNandBlockCount);
        if (!blocks) {
            err << "nandtool create: --bad-blocks: " << blocks.ErrorMessage() << "\n";
            return kExitError;
        }
        options.badBlocks = blocks.Value();
    }
    return CreateImage(options, out, err);
}

int Info(const Arguments& a, std::ostream& out, std::ostream& err) {
    const bool json = a.flags.contains("--json");
    const auto image = MountedImage::Open(a.image, ImageAccess::ReadOnly);
    if (!image) {
        err << "nandtool: " << image.ErrorMessage() << "\n";
        if (json) {
            out << FormatErrorJson("info", a.image, image.ErrorMessage());
        }
        return kExitError;
    }
    const ScanRange range = a.flags.contains("--all") ? ScanRange::WholeChip : ScanRange::RawArea;
    const InfoReport report = InspectImage(*image.Value(), range);
    if (json) {
        out << FormatInfoJson(report, a.image, range);
    } else {
        out << "NAND image " << a.image << "\n";
        FormatInfo(report, out);
    }
    return kExitOk;
}

int Verify(const Arguments& a, std::ostream& out, std::ostream& err) {
    const bool json = a.flags.contains("--json");
    const auto fail = [&](const std::string& error) {
        err << "nandtool verify: " << error << "\n";
        if (json) {
            out << FormatErrorJson("verify", a.image, error);
        }
        return kExitError;
    };
    const auto package = a.values.find("--package");
    if (package == a.values.end()) {
        return fail("--package FILE is needed");
    }
    const platform::ErrorOr<PackageImages> images = ReadPackageImages(package->second);
    if (!images) {
        return fail(images.ErrorMessage());
    }
    const auto image = MountedImage::Open(a.image, ImageAccess::ReadOnly);
    if (!image) {
        return fail(image.ErrorMessage());
    }
    const VerifyReport report = VerifyImage(*image.Value(), images.Value());
    if (json) {
        out << FormatVerifyJson(report, a.image, package->second);
    } else {
        out << "NAND image " << a.image << " against package " << package->second << "\n";
        FormatVerify(report, out);
    }
    return report.Passed() ? kExitOk : kExitMismatch;
}

int Extract(const Arguments& a, std::ostream& out, std::ostream& err) {
    const auto region = a.values.find("--region");
    const auto output = a.values.find("-o");
    if (region == a.values.end() || output == a.values.end()) {
        err << "nandtool extract: --region NAME and -o FILE are needed\n";
        return kExitError;
    }
    std::optional<uint64_t> length;
    if (const auto text = a.values.find("--length"); text != a.values.end()) {
        length = ParseNumber(text->second);
        if (!length) {
            err << "nandtool extract: --length: " << platform::QuotedForMessage(text->second)
                << " is not a number\n";
            return kExitError;
        }
    }
    if (platform::sim::SameFile(a.image, output->second)) {
        err << "nandtool extract: " << output->second
            << " is the image itself; write the region to another file\n";
        return kExitError;
    }
    const auto image = OpenOrComplain(a.image, err);
    if (image == nullptr) {
        return kExitError;
    }
    const platform::ErrorOr<ExtractResult> extracted = ExtractBytes(*image, region->second, length);
    if (!extracted) {
        err << "nandtool extract: " << extracted.ErrorMessage() << "\n";
        return kExitError;
    }
    const ExtractResult& result = extracted.Value();
    if (const auto written = platform::sim::WriteOutputFile(output->second, result.bytes);
        !written) {
        err << "nandtool extract: " << written.ErrorMessage() << "\n";
        return kExitError;
    }
    out << "wrote " << result.bytes.size() << " bytes of " << region->second << " to "
        << output->second << " (" << result.pages.size() << " pages";
    if (!result.pages.empty()) {
        out << " from device page " << result.pages.front();
    }
    out << ")\n";
    for (uint32_t block : result.skippedBlocks) {
        out << "  skipped bad block " << block << "\n";
    }
    if (result.cutAtLimit) {
        out << "  the region ends at the next item of the flash map\n";
    }
    for (uint32_t page : result.unreadablePages) {
        err << "nandtool extract: " << PagePlace(page, image->PagesPerBlock())
            << " does not read through the driver ("
            << DescribeUnreadable(nand::CheckRawPage(image->RawPage(page)))
            << "); its bytes are as delivered\n";
    }
    return result.unreadablePages.empty() ? kExitOk : kExitMismatch;
}

// One row of the command table. The rows are filled by position, so the order of these fields is
// part of the table's format.
struct Command {
    const char* name;
    const char* help;
    CommandOptions options;
    std::function<int(const Arguments&, std::ostream&, std::ostream&)> run;
};

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"create", kCreateHelp, {{"--bad-blocks"}, {"--factory", "--force"}}, Create},
        {"info", kInfoHelp, {{}, {"--all", "--json"}}, Info},
        {"verify", kVerifyHelp, {{"--package"}, {"--json"}}, Verify},
        {"extract", kExtractHelp, {{"--region", "-o", "--length"}, {}}, Extract},
    };
    return commands;
}

// Keeps the driver's log off standard error unless asked for; the setting it
// found comes back at the end.
class DebugToStderr {
public:
    // The setter hands back the setting it replaces, which the destructor puts back on every way
    // out, exceptions included. Copying is deleted because a copy would restore the setting a
    // second time.
    explicit DebugToStderr(bool on) : before_(platform::sim::SetDebugToStderr(on)) {}
    ~DebugToStderr() { platform::sim::SetDebugToStderr(before_); }
    DebugToStderr(const DebugToStderr&) = delete;
    DebugToStderr& operator=(const DebugToStderr&) = delete;

private:
    bool before_;
};

} // namespace

int RunNandtool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // The empty test comes first so that args[0] is never read from an empty vector. The same
    // usage text is an answer when asked for (to `out`, status 0) and a complaint when no command
    // was given (to `err`, status 2).
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        (args.empty() ? err : out) << kUsage;
        return args.empty() ? kExitError : kExitOk;
    }
    for (const Command& command : Commands()) {
        if (args[0] != command.name) {
            continue;
        }
        const std::optional<Arguments> parsed = Parse(args, command.options, err);
        if (!parsed) {
            return kExitError;
        }
        // Answered before the handler runs, so missing required options such as --package do not
        // get in the way of help.
        if (parsed->help) {
            out << command.help;
            return kExitOk;
        }
        // Needs a name: an unnamed temporary would be destroyed at the semicolon and restore the
        // old setting before the handler starts. As a local it lasts until run has returned its
        // status.
        const DebugToStderr debug(parsed->flags.contains("--debug"));
        return command.run(*parsed, out, err);
    }
    err << "nandtool: unknown command " << platform::QuotedForMessage(args[0]) << "\n\n" << kUsage;
    return kExitError;
}

} // namespace nandtool
