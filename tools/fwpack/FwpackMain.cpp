// fwpack: builds firmware packages from OS images and an application folder,
// and shows and checks what a package holds.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package/PackageHeader.h"
#include "platform/Text.h"
#include "platform/sim/OutputFile.h"
#include "tools/fwpack/lib/PackageBuilder.h"
#include "tools/fwpack/lib/PackageInspector.h"
#include "tools/fwpack/lib/PackageJson.h"
#include "tools/fwpack/lib/PackageSigner.h"
#include "tools/fwpack/lib/SignatureReport.h"
#include "tools/fwpack/lib/SigningCommands.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] = R"(Usage:
  fwpack build -o FILE [--os DIR | --os-zip FILE] [--app DIR | --app-zip FILE]
               [--os-version TEXT] [--time UNIX|now]
               [--sign KEY]... [--sign-command CMD --sign-public FILE]...
               [--security-version N] [--product ID]
  fwpack info FILE [--json] [--key KEY]... [--keys FILE]
  fwpack sign PACKAGE [-o FILE] --key KEY... [--security-version N] [--product ID]
  fwpack keygen -o PRIVATE.pem [--public PUBLIC.pem]
  fwpack key-line KEY [--revoked]
  fwpack [COMMAND] --help
)";

const char kBuildHelp[] =
    R"(build   Writes a firmware package: the 78-byte header in a 128-byte header area,
        the OS archive at offset 128, then the application archive.
          -o, --output FILE   the package to write; an existing file is replaced
                              only once the new package is complete
          --os DIR            folder of OS images; every file in it must be one of
                              @IMAGES@
                              (any subset, letter case ignored); each is stored as
                              "FLASH DATA/<NAME>" and must fit its flash region
          --app DIR           folder tree installed below "\NAND Flash" on the
                              device; stored below "Application Data/", folders as
                              entries of their own (the output file is left out)
          --os-zip FILE       an OS archive made elsewhere, stored unchanged (its
                              entries as --os would store them)
          --app-zip FILE      an application archive made elsewhere, stored
                              unchanged (files below "Application Data/")
          --os-version TEXT   version text in the header, at most 10 UTF-16 units
          --time UNIX|now     entry time stamp: seconds since 1970 (UTC), from
                              @FIRST@ (1980) to @LAST@ (2107), or the
                              current time; default 2009-01-01 00:00:00, so that
                              the same input always gives the same package
        At least one of --os, --os-zip, --app and --app-zip is needed. The package
        is read back as info reads it and written only when info calls it sound.
)";

// The build help with the image names of the upgrader's target table and the
// range of the entries' time stamps.
std::string BuildHelp() {
    std::string names;
    for (const std::string& name : fwpack::KnownOsImageNames()) {
        names += (names.empty() ? "" : " ") + name;
    }
    std::string help = kBuildHelp;
    const std::pair<std::string, std::string> values[] = {
        {"@IMAGES@", names},
        {"@FIRST@", std::to_string(fwpack::kFirstDosUnixTime)},
        {"@LAST@", std::to_string(fwpack::kLastDosUnixTime)},
    };
    for (const auto& [placeholder, value] : values) {
        help.replace(help.find(placeholder), placeholder.size(), value);
    }
    return help;
}

const char kInfoHelp[] =
    R"(info    Lists the header fields and the entries of both archives, extracts every
        entry the way the device does to verify its CRC-32, checks the OS entry
        names, offsets and sizes, and shows where each OS image goes on the flash.
        Ends with a verdict; the exit status is 0 only for a sound package.
          --json              the same findings as one JSON document
                              ("formatVersion" 1) for build pipelines
)";

const char kExitHelp[] =
    "\nExit status: 0 success, 1 build failure or damaged package, 2 bad command line.\n";

// Returns the usage status after printing, so that a caller can end with "return UsageError(...)".
// The message comes without the program name and without a final newline, since both are added
// here.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "fwpack: %s\nTry 'fwpack --help'.\n", message.c_str());
    return kExitUsage;
}

// Every line of a message with the program's name before it.
void PrintError(const std::string& message) {
    size_t at = 0;
    for (;;) {
        const size_t end = message.find('\n', at);
        std::fprintf(stderr, "fwpack: %s\n", message.substr(at, end - at).c_str());
        if (end == std::string::npos) {
            return;
        }
        at = end + 1;
    }
}

// What the command line of `fwpack build` gives.
struct BuildOptions {
    std::string output;
    std::string osDir;
    std::string osZip;
    std::string appDir;
    std::string appZip;
    std::string version;
    std::string time;
    fwpack::SigningOptions signing;
};

// Takes every option into `options`; an empty result, or the usage error's
// message.
std::string ParseBuildOptions(const std::vector<std::string>& args, BuildOptions& options) {
    const std::pair<const char*, std::string*> valued[] = {
        {"-o", &options.output},
        {"--output", &options.output},
        {"--os", &options.osDir},
        {"--os-zip", &options.osZip},
        {"--app", &options.appDir},
        {"--app-zip", &options.appZip},
        {"--os-version", &options.version},
        {"--time", &options.time},
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        std::string signingError;
        const fwpack::OptionUse use =
            fwpack::TakeSigningOption(args, i, options.signing, signingError);
        if (use == fwpack::OptionUse::Error) {
            return signingError;
        }
        if (use == fwpack::OptionUse::Taken) {
            continue;
        }
        const auto found = std::find_if(std::begin(valued), std::end(valued),
                                        [&](const auto& entry) { return option == entry.first; });
        if (found == std::end(valued)) {
            return "unknown build option " + platform::QuotedForMessage(option);
        }
        if (i + 1 >= args.size()) {
            return "option " + platform::QuotedForMessage(option) + " needs a value";
        }
        *found->second = args[++i];
    }
    if (options.output.empty()) {
        return "build needs -o FILE";
    }
    if (!options.osDir.empty() && !options.osZip.empty()) {
        return "give --os DIR or --os-zip FILE, not both";
    }
    if (!options.appDir.empty() && !options.appZip.empty()) {
        return "give --app DIR or --app-zip FILE, not both";
    }
    if (options.osDir.empty() && options.osZip.empty() && options.appDir.empty() &&
        options.appZip.empty()) {
        return "nothing to pack: give --os DIR or --os-zip FILE and/or --app DIR or --app-zip "
               "FILE";
    }
    return {};
}

// The header's version text from --os-version; an empty result, or the usage
// error's message.
std::string ParseVersion(const std::string& text, std::u16string& version) {
    version = platform::Utf8ToUtf16(text);
    if (platform::Utf16ToUtf8(version) != text) {
        return "OS version text " + platform::QuotedForMessage(text) + " is not UTF-8";
    }
    if (version.size() > PackageHeader::kOsVersionUnits) {
        return "OS version text " + platform::QuotedForMessage(text) + " has " +
               std::to_string(version.size()) + " UTF-16 units; the header holds " +
               std::to_string(PackageHeader::kOsVersionUnits);
    }
    return {};
}

// The entries' time stamp from --time (none given: the fixed default); an
// empty result, or the usage error's message.
std::string ParseTime(const std::string& text, fwpack::DosDateTime& time) {
    if (text.empty()) {
        return {};
    }
    int64_t seconds = 0;
    if (text == "now") {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    } else {
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (end == text.c_str() || *end != '\0' || errno == ERANGE) {
            return "--time takes seconds since 1970 or 'now', not " +
                   platform::QuotedForMessage(text);
        }
        seconds = value;
    }
    if (seconds < fwpack::kFirstDosUnixTime || seconds > fwpack::kLastDosUnixTime) {
        return "--time " + platform::QuotedForMessage(text) + " is outside the range of a zip " +
               "entry's time stamp: " + std::to_string(fwpack::kFirstDosUnixTime) +
               " (1980-01-01 00:00:00 UTC) to " + std::to_string(fwpack::kLastDosUnixTime) +
               " (2107-12-31 23:59:59 UTC)";
    }
    time = fwpack::DosTimeFromUnix(seconds);
    return {};
}

// The OS images and application files of the package, from folders or from
// archives made elsewhere. Throws BuildError.
void LoadContent(const BuildOptions& options, fwpack::PackageInput& input) {
    if (!options.osDir.empty()) {
        input.osImages = fwpack::LoadOsImages(options.osDir, options.output);
        if (input.osImages.empty()) {
            throw fwpack::BuildError("OS image folder " + options.osDir + " holds no images");
        }
    } else if (!options.osZip.empty()) {
        input.rawOsArchive = fwpack::LoadArchiveFile(options.osZip, options.output);
    }
    if (!options.appDir.empty()) {
        fwpack::LoadAppTree(options.appDir, input, options.output);
        if (input.appFiles.empty() && input.appDirectories.empty()) {
            throw fwpack::BuildError("application folder " + options.appDir +
                                     " is empty; leave out --app for a package without "
                                     "application files");
        }
    } else if (!options.appZip.empty()) {
        input.rawAppArchive = fwpack::LoadArchiveFile(options.appZip, options.output);
    }
}

// "(2 OS images, 5 application files)" as the package holds them.
std::string ContentSummary(const fwpack::PackageReport& report) {
    const auto files = std::count_if(
        report.app.entries.begin(), report.app.entries.end(), [](const fwpack::EntryReport& e) {
            return (e.attributes & 0x10) == 0 && e.name.rfind(fwpack::kAppEntryPrefix, 0) == 0;
        });
    return "(" + std::to_string(report.os.entries.size()) + " OS images, " + std::to_string(files) +
           " application files)";
}

int RunBuild(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::printf("%s\n%s%s%s", kUsage, BuildHelp().c_str(), fwpack::kBuildSigningHelp,
                        kExitHelp);
            return kExitOk;
        }
    }
    BuildOptions options;
    if (const std::string usage = ParseBuildOptions(args, options); !usage.empty()) {
        return UsageError(usage);
    }
    if (const std::string problem = fwpack::FinishSigningOptions(options.signing);
        !problem.empty()) {
        return UsageError(problem);
    }
    try {
        fwpack::PackageInput input;
        if (const std::string usage = ParseVersion(options.version, input.osVersion);
            !usage.empty()) {
            return UsageError(usage);
        }
        if (const std::string usage = ParseTime(options.time, input.time); !usage.empty()) {
            return UsageError(usage);
        }
        LoadContent(options, input);
        fwpack::PackageReport report;
        std::vector<uint8_t> checked = fwpack::BuildCheckedPackage(input, report);
        for (const std::string& warning : report.notes) {
            std::fprintf(stderr, "fwpack: warning: %s\n", warning.c_str());
        }
        std::vector<uint8_t> package = std::move(checked);
        std::string signedBy;
        if (!options.signing.signers.empty()) {
            std::vector<std::string> warnings;
            fwpack::SignedPackage signedPackage =
                fwpack::SignPackage(package, options.signing, std::nullopt, warnings);
            for (const std::string& warning : warnings) {
                std::fprintf(stderr, "fwpack: warning: %s\n", warning.c_str());
            }
            signedBy = ", signed by " + KeyIdText(signedPackage.signers.front()) +
                       (signedPackage.signers.size() > 1 ? " and others" : "");
            package = std::move(signedPackage.bytes);
        }
        if (const auto written = platform::sim::WriteOutputFile(options.output, package);
            !written) {
            throw fwpack::BuildError(written.ErrorMessage());
        }
        std::printf("%s: %zu bytes %s%s\n", options.output.c_str(), package.size(),
                    ContentSummary(report).c_str(), signedBy.c_str());
        return kExitOk;
    } catch (const std::exception& error) {
        PrintError(error.what());
        return kExitFailed;
    }
}

int RunInfo(const std::vector<std::string>& args) {
    std::vector<std::string> files;
    std::vector<std::string> keyFiles;
    std::optional<std::string> keysFile;
    bool json = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("%s\n%s%s%s", kUsage, kInfoHelp, fwpack::kInfoKeysHelp, kExitHelp);
            return kExitOk;
        }
        if ((arg == "--key" || arg == "--keys") && i + 1 >= args.size()) {
            return UsageError("option " + platform::QuotedForMessage(arg) + " needs a value");
        }
        if (arg == "--key") {
            keyFiles.push_back(args[++i]);
        } else if (arg == "--keys") {
            keysFile = args[++i];
        } else if (arg == "--json") {
            json = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown info option " + platform::QuotedForMessage(arg));
        } else {
            files.push_back(arg);
        }
    }
    if (files.size() != 1) {
        return UsageError("info takes exactly one package file");
    }
    const std::string& path = files[0];
    const auto unreadable = [&](const std::string& error) {
        std::fprintf(stderr, "fwpack: %s\n", error.c_str());
        if (json) {
            std::fputs(fwpack::FormatUnreadableJson(path, error).c_str(), stdout);
        }
        return kExitFailed;
    };
    std::optional<TrustedKeys> keys;
    if (!keyFiles.empty() || keysFile) {
        try {
            keys = fwpack::LoadInfoKeys(keyFiles, keysFile);
        } catch (const std::exception& error) {
            return unreadable(error.what());
        }
    }
    platform::ErrorOr<std::unique_ptr<tools::PackageFile>> opened = tools::PackageFile::Open(path);
    if (!opened) {
        return unreadable(opened.ErrorMessage());
    }
    const std::unique_ptr<tools::PackageFile> package = opened.Release();
    const fwpack::PackageReport report = fwpack::InspectPackage(*package);
    const fwpack::SignatureReport signature =
        fwpack::InspectSignature(*package, keys ? &*keys : nullptr);
    if (json) {
        std::fputs(fwpack::FormatReportJson(report, signature, path).c_str(), stdout);
    } else {
        std::printf("package: %s\n%s", path.c_str(), fwpack::FormatReport(report).c_str());
        std::printf("%s", fwpack::FormatSignatureReport(signature).c_str());
    }
    const bool signatureHolds = keys ? signature.Installs() : signature.Sound();
    return report.Sound() && signatureHolds ? kExitOk : kExitFailed;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::printf("%s\n%s%s\n%s%s\n%s\n%s\n%s%s", kUsage, BuildHelp().c_str(),
                    fwpack::kBuildSigningHelp, kInfoHelp, fwpack::kInfoKeysHelp, fwpack::kSignHelp,
                    fwpack::kKeygenHelp, fwpack::kKeyLineHelp, kExitHelp);
        return kExitOk;
    }
    if (command == "build") {
        return RunBuild(args);
    }
    if (command == "info") {
        return RunInfo(args);
    }
    if (command == "sign") {
        return fwpack::RunSign(args);
    }
    if (command == "keygen") {
        return fwpack::RunKeygen(args);
    }
    if (command == "key-line") {
        return fwpack::RunKeyLine(args);
    }
    return UsageError("unknown command " + platform::QuotedForMessage(command));
}
