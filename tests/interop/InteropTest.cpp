// Packages whose archives other zip writers made: one table of archives, each
// made on the host by the tool users use (Info-ZIP zip, 7-Zip, bsdtar, Python's
// zipfile), wrapped into a package by fwpack build, upgraded on a simulated
// device by the built programs, the installed files compared byte for byte with
// the tree they were made of and the flash checked with nandtool verify;
// fwpack's verdict on the same package must say what the device did.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/ScenarioRunner.h"
#include "tests/support/TestNames.h"
#include "tools/common/Bytes.h"
#include "tools/fwpack/lib/PackageBuilder.h"

namespace interop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// --- The trees the archives are made of ----------------------------------------------

// The archive folders without their trailing '/'.
const std::string kAppFolder =
    fwpack::kAppEntryPrefix.substr(0, fwpack::kAppEntryPrefix.size() - 1);
const std::string kOsFolder = fwpack::kOsEntryPrefix.substr(0, fwpack::kOsEntryPrefix.size() - 1);

// Text-like runs with stretches of noise: every tool compresses it, not to nothing.
std::string Mixed(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"Kernel ", "Driver ", "FONT ", "0x8000 ", "\r\n"};
    std::string bytes;
    uint32_t state = seed;
    while (bytes.size() < size) {
        state = state * 1103515245u + 12345u;
        if ((state >> 16) % 8 == 0) {
            for (int i = 0; i < 64; ++i) {
                state = state * 1103515245u + 12345u;
                bytes.push_back(static_cast<char>(state >> 24));
            }
        } else {
            bytes += kWords[(state >> 16) % 5];
        }
    }
    bytes.resize(size);
    return bytes;
}

// Bytes that do not compress: a tool stores them or deflates them into stored blocks.
std::string Noise(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t state = seed;
    for (char& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

using Tree = std::map<std::string, std::string>; // path below its folder ('/') -> bytes

// The application tree: nested folders, an empty file, an incompressible one,
// the font the installer replaces in its own way and Korean names.
const Tree& AppTree() {
    static const Tree tree = {
        {"BIN/app.exe", Mixed(24 * 1024, 1)},       {"BIN/config.ini", "version=1\r\n"},
        {"DATA/maps/tile.bin", Noise(8 * 1024, 2)}, {"DATA/empty.txt", ""},
        {"FONT/산돌고딕M.ttf", Mixed(6 * 1024, 3)}, {"한글/안내.txt", "업그레이드 안내\r\n"},
    };
    return tree;
}
// A folder of the tree with nothing in it: only an archive with folder entries has it.
const std::string kEmptyAppFolder = "DATA/cache";

// The OS images: an NK image with its header record and a boot loader of a few pages.
const Tree& OsTree() {
    static const Tree tree = [] {
        std::vector<uint8_t> nk;
        const std::string nkBytes = Mixed(96 * 1024, 4);
        nk.assign(nkBytes.begin(), nkBytes.end());
        tools::PutOsImageHeader(nk, 0x1000, 0x80200000u);
        return Tree{{"NK.NB0", std::string(nk.begin(), nk.end())},
                    {"MBOOT.NB0", Mixed(8 * 1024, 5)}};
    }();
    return tree;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    const std::string text = e2e::ReadText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// --- Making archives with the host's tools ---------------------------------------------

enum class Tool { InfoZip, SevenZip, Bsdtar, PythonZipfile };
// What a tool is given: the tree's folder (a recursive tool adds folder entries
// for it and below) or each of its files by name (no folder entries).
enum class Inputs { Folder, Files };

struct Maker {
    Tool tool;
    std::vector<std::string> options;
    Inputs inputs;
};

// The work folder of this test program: both trees, and the archives made of
// them, each once, whichever rows ask for it.
class Workspace {
public:
    static Workspace& Get() {
        static Workspace workspace;
        return workspace;
    }
    ~Workspace() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // The archive `maker` makes of the tree in `folder` (the OS or the
    // application folder); empty with a failure reported when the tool failed.
    fs::path Archive(const Maker& maker, const std::string& folder) {
        const std::string key = Key(maker, folder);
        if (const auto made = archives_.find(key); made != archives_.end()) {
            return made->second;
        }
        const fs::path out = root_ / "archives" / (std::to_string(archives_.size()) + ".zip");
        fs::create_directories(out.parent_path());
        const fs::path from = root_ / (folder == kOsFolder ? "os" : "app");
        std::vector<std::string> command = {"/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"",
                                            "sh", from.string()};
        const std::vector<std::string> tool = Command(maker, out, folder);
        command.insert(command.end(), tool.begin(), tool.end());
        e2e::Process process(command, root_ / "maker.log", {{"LC_ALL", "C.UTF-8"}});
        const e2e::ProcessResult result = process.Wait(120s);
        if (result.exitCode != 0 || !fs::exists(out)) {
            ADD_FAILURE() << "making the archive failed (are the Debian packages of "
                             "scripts/packages.txt installed?): "
                          << tool[0] << " exit " << result.exitCode << "\n"
                          << result.output;
            return {};
        }
        archives_[key] = out;
        return out;
    }

private:
    Workspace() {
        root_ = fs::temp_directory_path() / ("qxinterop-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        for (const auto& [path, bytes] : AppTree()) {
            WriteFile(root_ / "app" / kAppFolder / path, bytes);
        }
        fs::create_directories(root_ / "app" / kAppFolder / kEmptyAppFolder);
        for (const auto& [path, bytes] : OsTree()) {
            WriteFile(root_ / "os" / kOsFolder / path, bytes);
        }
    }

    static std::string Key(const Maker& maker, const std::string& folder) {
        std::string key = std::to_string(static_cast<int>(maker.tool)) + "|" +
                          std::to_string(static_cast<int>(maker.inputs)) + "|" + folder;
        for (const std::string& option : maker.options) {
            key += "|" + option;
        }
        return key;
    }

    // The tool's command line, run in the folder that holds `folder`.
    static std::vector<std::string> Command(const Maker& maker, const fs::path& out,
                                            const std::string& folder) {
        std::vector<std::string> inputs;
        if (maker.inputs == Inputs::Folder) {
            inputs.push_back(folder);
        } else {
            for (const auto& [path, bytes] : folder == kOsFolder ? OsTree() : AppTree()) {
                inputs.push_back(folder + "/" + path);
            }
        }
        std::vector<std::string> command;
        switch (maker.tool) {
        case Tool::InfoZip:
            command = {"zip", "-q"};
            break;
        case Tool::SevenZip:
            command = {"7z", "a", "-tzip", "-bd", "-bso0", "-bsp0"};
            break;
        case Tool::Bsdtar:
            command = {"bsdtar", "--format", "zip"};
            break;
        case Tool::PythonZipfile:
            command = {"python3", std::string(QX_SOURCE_DIR) + "/tests/interop/make_zipfile.py"};
            break;
        }
        command.insert(command.end(), maker.options.begin(), maker.options.end());
        if (maker.tool == Tool::Bsdtar) {
            command.push_back("-cf");
        }
        command.push_back(out.string());
        command.insert(command.end(), inputs.begin(), inputs.end());
        return command;
    }

    fs::path root_;
    std::map<std::string, fs::path> archives_;
};

// --- The table ------------------------------------------------------------------------

enum class Outcome {
    Installs,   // the OS images programmed and verified, every file installed
    OsRefused,  // the OS step fails before the flash is touched; nothing installed
    AppRefused, // the OS images programmed; no application file installed
};

// Whether the application archive carries folder entries (only then does the
// device make the tree's empty folder).
enum class Folders { Entries, None };

struct InteropCase {
    const char* test;
    Maker os;
    Maker app;
    Folders appFolders;
    Outcome outcome;
    const char* problem; // what fwpack info names; null for a sound package
};

const Maker kInfoZipFiles{Tool::InfoZip, {}, Inputs::Files};
const Maker kSevenZipFiles{Tool::SevenZip, {}, Inputs::Files};
const Maker kSevenZipFolder{Tool::SevenZip, {}, Inputs::Folder};
const Maker kPythonFiles{Tool::PythonZipfile, {}, Inputs::Files};

const InteropCase kCases[] = {
    {"InfoZipRecursive",
     kInfoZipFiles,
     {Tool::InfoZip, {"-r"}, Inputs::Folder},
     Folders::Entries,
     Outcome::Installs,
     nullptr},
    {"InfoZipWithoutFolderEntries",
     kInfoZipFiles,
     {Tool::InfoZip, {"-r", "-D"}, Inputs::Folder},
     Folders::None,
     Outcome::Installs,
     nullptr},
    {"InfoZipStored",
     {Tool::InfoZip, {"-0"}, Inputs::Files},
     {Tool::InfoZip, {"-r", "-0"}, Inputs::Folder},
     Folders::Entries,
     Outcome::Installs,
     nullptr},
    {"InfoZipDataDescriptors",
     {Tool::InfoZip, {"-fd"}, Inputs::Files},
     {Tool::InfoZip, {"-r", "-fd"}, Inputs::Folder},
     Folders::Entries,
     Outcome::Installs,
     nullptr},
    // The OS archive's own folder entry "FLASH DATA/" names no image: the OS
    // step refuses the package before anything is written.
    {"InfoZipOsFolderEntry",
     {Tool::InfoZip, {"-r"}, Inputs::Folder},
     {Tool::InfoZip, {"-r"}, Inputs::Folder},
     Folders::Entries,
     Outcome::OsRefused,
     "not a known OS image name"},
    {"SevenZipDeflate", kSevenZipFiles, kSevenZipFolder, Folders::Entries, Outcome::Installs,
     nullptr},
    {"SevenZipStored",
     {Tool::SevenZip, {"-mx=0"}, Inputs::Files},
     {Tool::SevenZip, {"-mx=0"}, Inputs::Folder},
     Folders::Entries,
     Outcome::Installs,
     nullptr},
    {"SevenZipDeflate64Application",
     kSevenZipFiles,
     {Tool::SevenZip, {"-mm=Deflate64"}, Inputs::Folder},
     Folders::Entries,
     Outcome::AppRefused,
     "compression method 9 (Deflate64) is not supported"},
    {"SevenZipDeflate64Os",
     {Tool::SevenZip, {"-mm=Deflate64"}, Inputs::Files},
     kSevenZipFolder,
     Folders::Entries,
     Outcome::OsRefused,
     "compression method 9 (Deflate64) is not supported"},
    {"Bsdtar",
     {Tool::Bsdtar, {}, Inputs::Files},
     {Tool::Bsdtar, {}, Inputs::Folder},
     Folders::Entries,
     Outcome::Installs,
     nullptr},
    {"PythonZipfileFolders",
     kPythonFiles,
     {Tool::PythonZipfile, {"--folders"}, Inputs::Folder},
     Folders::Entries,
     Outcome::Installs,
     nullptr},
    {"PythonZipfileDataDescriptors",
     {Tool::PythonZipfile, {"--descriptors"}, Inputs::Files},
     {Tool::PythonZipfile, {"--descriptors"}, Inputs::Folder},
     Folders::None,
     Outcome::Installs,
     nullptr},
    // Stored entries whose local header has no CRC or sizes (they follow the data).
    {"PythonZipfileStoredDataDescriptors",
     {Tool::PythonZipfile, {"--stored", "--descriptors"}, Inputs::Files},
     {Tool::PythonZipfile, {"--stored", "--descriptors", "--folders"}, Inputs::Folder},
     Folders::Entries,
     Outcome::Installs,
     nullptr},
    {"PythonZipfileLevel1",
     {Tool::PythonZipfile, {"--level", "1"}, Inputs::Files},
     {Tool::PythonZipfile, {"--level", "1"}, Inputs::Folder},
     Folders::None,
     Outcome::Installs,
     nullptr},
    {"PythonZipfileLevel9",
     {Tool::PythonZipfile, {"--level", "9"}, Inputs::Files},
     {Tool::PythonZipfile, {"--level", "9"}, Inputs::Folder},
     Folders::None,
     Outcome::Installs,
     nullptr},
    // A Windows tool of a Korean locale writes the names in code page 949
    // without the UTF-8 flag. The device reads names as UTF-8 only, so these
    // are not the names their writer gave: it installs none of them.
    {"KoreanNamesInCodePage949",
     kPythonFiles,
     {Tool::PythonZipfile, {"--code-page", "949"}, Inputs::Folder},
     Folders::None,
     Outcome::AppRefused,
     "name is not UTF-8"},
};

// --- What the device holds ----------------------------------------------------------------

// Every regular file below the device's "NAND Flash", by its path below it.
Tree InstalledFiles(const e2e::Device& device) {
    Tree files;
    const fs::path base = device.Fs("NAND Flash");
    for (const auto& item : fs::recursive_directory_iterator(base)) {
        if (item.is_regular_file()) {
            files[item.path().lexically_relative(base).generic_string()] =
                e2e::ReadText(item.path());
        }
    }
    return files;
}

// A digest of the whole raw image, to show that nothing of it changed.
uint64_t ImageDigest(const e2e::Device& device) {
    std::ifstream in(device.Image(), std::ios::binary);
    std::vector<char> piece(1 << 20);
    uint64_t digest = 14695981039346656037ull;
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            digest =
                (digest ^ static_cast<uint8_t>(piece[static_cast<size_t>(i)])) * 1099511628211ull;
        }
    }
    return digest;
}

std::string Names(const Tree& tree) {
    std::string names;
    for (const auto& [path, bytes] : tree) {
        names += " " + path;
    }
    return names;
}

// The package of the two archives as `fwpack build --os-zip --app-zip` makes
// it. Build checks what it wraps as info does and refuses a package info would
// not call sound (the row's problem); such a package is then put together here
// with the same layout, as a pipeline of the user's own would, so that the
// device's answer to it is seen too.
void WrapIntoPackage(const InteropCase& row, const fs::path& os, const fs::path& app,
                     const fs::path& out) {
    const e2e::ProcessResult built =
        e2e::Run(e2e::ProgramCommand("tools/fwpack", {"build", "-o", out.string(), "--os-zip",
                                                      os.string(), "--app-zip", app.string()}),
                 120s, out.parent_path() / "build.log");
    if (row.problem == nullptr) {
        EXPECT_EQ(built.exitCode, 0) << built.output;
        return;
    }
    EXPECT_EQ(built.exitCode, 1) << built.output;
    EXPECT_NE(built.output.find(row.problem), std::string::npos) << built.output;
    EXPECT_FALSE(fs::exists(out)) << "a refused build left its package";
    const std::vector<uint8_t> package =
        fwpack::AssemblePackage(ReadBytes(os), ReadBytes(app), u"");
    WriteFile(out, std::string(package.begin(), package.end()));
}

void PrintTo(const InteropCase& row, std::ostream* out) {
    *out << row.test;
}

class Interop : public testing::TestWithParam<InteropCase> {};

TEST_P(Interop, TheDeviceDoesWhatFwpackInfoSays) {
    const InteropCase& row = GetParam();
    Workspace& workspace = Workspace::Get();
    const fs::path os = workspace.Archive(row.os, kOsFolder);
    const fs::path app = workspace.Archive(row.app, kAppFolder);
    ASSERT_FALSE(os.empty() || app.empty());

    e2e::Device device;
    device.AddStores(true, true);
    const fs::path package = device.Root() / "package.fwd";
    WrapIntoPackage(row, os, app, package);
    ASSERT_TRUE(fs::exists(package));
    fs::copy_file(package, device.PackageFile());

    // fwpack info's verdict.
    const e2e::ProcessResult info =
        e2e::Run(e2e::ProgramCommand("tools/fwpack", {"info", package.string()}), 120s,
                 device.Root() / "info.log");
    if (row.problem == nullptr) {
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_NE(info.output.find("verdict: sound"), std::string::npos) << info.output;
    } else {
        EXPECT_EQ(info.exitCode, 1) << info.output;
        EXPECT_NE(info.output.find(row.problem), std::string::npos) << info.output;
    }

    // What the device does with it.
    uint64_t imageBefore = 0;
    if (row.outcome == Outcome::OsRefused) {
        const e2e::ProcessResult created = e2e::Run(
            e2e::ProgramCommand("tools/nandtool", {"create", device.Image().string(), "--factory"}),
            120s, device.Root() / "create.log");
        ASSERT_EQ(created.exitCode, 0) << created.output;
        imageBefore = ImageDigest(device);
    }
    e2e::UpgradeOptions options;
    options.extraArgs = {"--answer", "no"}; // a failure panel is answered No, then the reboot
    const e2e::UpgradeRun run = e2e::RunUpgrade(device, options);
    ASSERT_EQ(run.process.exitCode, 0) << run.process.output.substr(0, 3000);
    EXPECT_EQ(run.End(), "reboot");
    const Tree installed = InstalledFiles(device);

    switch (row.outcome) {
    case Outcome::Installs: {
        EXPECT_EQ(run.UpgradeResult(), 1) << run.process.output.substr(0, 3000);
        const e2e::ProcessResult verify = e2e::VerifyFlash(device, package);
        EXPECT_EQ(verify.exitCode, 0) << verify.output.substr(0, 3000);
        EXPECT_EQ(Names(installed), Names(AppTree()));
        for (const auto& [path, bytes] : AppTree()) {
            const auto found = installed.find(path);
            EXPECT_TRUE(found != installed.end() && found->second == bytes)
                << path << " is not installed byte for byte";
        }
        EXPECT_EQ(fs::is_directory(device.Fs("NAND Flash/" + kEmptyAppFolder)),
                  row.appFolders == Folders::Entries);
        break;
    }
    case Outcome::OsRefused:
        EXPECT_EQ(run.UpgradeResult(), 0);
        EXPECT_EQ(ImageDigest(device), imageBefore) << "the flash changed";
        EXPECT_EQ(Names(installed), "");
        break;
    case Outcome::AppRefused: {
        EXPECT_EQ(run.UpgradeResult(), 0);
        // The OS half went before; the application left nothing but the marker
        // of an installation that did not complete.
        const e2e::ProcessResult verify = e2e::VerifyFlash(device, package);
        EXPECT_EQ(verify.exitCode, 0) << verify.output.substr(0, 3000);
        EXPECT_EQ(Names(installed), " QX40/app_upgrade.dat");
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, Interop, testing::ValuesIn(kCases), qxtest::CaseName());

} // namespace
} // namespace interop
