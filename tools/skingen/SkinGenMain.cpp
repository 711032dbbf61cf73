// skingen: draws the eight pictures of the upgrader's skin and packs them into
// the archive that the program embeds.
//
//   skingen [--font FILE] [--preview DIR] [--force] OUTPUT.zip
//
// The pictures are drawn in floating-point RGB (Canvas), text with FreeType
// (Font), at the places of the screen layout (SkinPictures), then stored as the
// BMP files the upgrader reads (BmpWriter) in one zip archive (SkinArchive).
// The output depends only on the font file, so the archive is reproducible.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/Text.h"
#include "platform/sim/InputFile.h"
#include "platform/sim/OutputFile.h"

#include "tools/skingen/Font.h"
#include "tools/skingen/SkinArchive.h"
#include "tools/skingen/SkinPreview.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "usage: skingen [--font FILE] [--preview DIR] [--force] OUTPUT.zip\n"
    "\n"
    "Draws the upgrader's skin pictures (the two backgrounds, the progress bar,\n"
    "the message panel and its buttons) and packs them into OUTPUT.zip, the\n"
    "archive embedded into the program (resources/skin/skin.zip).\n"
    "  --font FILE    the bold Korean face to draw the texts with\n"
    "                 (default /usr/share/fonts/truetype/nanum/NanumGothicBold.ttf)\n"
    "  --preview DIR  also writes each picture as PNG, and two whole screens\n"
    "  --force        replace an OUTPUT.zip that is not a skin archive\n"
    "An existing OUTPUT.zip is replaced only when it is a skin archive (or with\n"
    "--force), and never when it is the font. Every file appears whole or not at\n"
    "all; the archive is written last, so a failed run leaves it as it was.\n"
    "Exit status: 0 written, 1 a file could not be written or the font not read,\n"
    "2 bad command line or an output refused.\n";

constexpr int kExitWritten = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A skin archive is a few hundred KiB; a file far larger is none.
constexpr uintmax_t kMaxSkinArchiveBytes = 64u << 20;

struct Arguments {
    fs::path fontFile = "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf";
    fs::path previewDir;
    fs::path output;
    bool force = false;
};

std::optional<Arguments> Parse(int argc, char** argv, bool& help) {
    Arguments args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--font" && i + 1 < argc) {
            args.fontFile = argv[++i];
        } else if (arg == "--preview" && i + 1 < argc) {
            args.previewDir = argv[++i];
        } else if (arg == "--force") {
            args.force = true;
        } else if (arg == "--help" || arg == "-h") {
            help = true;
            return std::nullopt;
        } else if (!arg.empty() && arg[0] != '-' && args.output.empty()) {
            args.output = arg;
        } else {
            std::fprintf(stderr, "skingen: unexpected argument %s\n\n%s",
                         platform::QuotedForMessage(arg).c_str(), kUsage);
            return std::nullopt;
        }
    }
    if (args.output.empty()) {
        std::fputs(kUsage, stderr);
        return std::nullopt;
    }
    return args;
}

// The bytes of an existing regular file of at most `limit` bytes; none for
// anything else.
std::optional<std::vector<uint8_t>> ReadSmallFile(const fs::path& file, uintmax_t limit) {
    platform::ErrorOr<std::vector<uint8_t>> bytes = platform::sim::ReadFileBytes(file, limit);
    return bytes ? std::optional<std::vector<uint8_t>>(bytes.Release()) : std::nullopt;
}

// Why the output must not be replaced (a forgotten --font names the font as
// the output), or empty when it may.
std::string OutputProblem(const Arguments& args) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(args.output, ec))) {
        return {};
    }
    if (platform::sim::SameFile(args.output, args.fontFile)) {
        return args.output.string() + " is the font the pictures are drawn with; name the "
                                      "archive to write (and the font with --font)";
    }
    if (!fs::is_regular_file(args.output, ec) || args.force) {
        return {}; // what is no file is refused when it is written, with its reason
    }
    const std::optional<std::vector<uint8_t>> bytes =
        ReadSmallFile(args.output, kMaxSkinArchiveBytes);
    if (bytes && skingen::IsSkinArchive(*bytes)) {
        return {};
    }
    return args.output.string() + " exists and is not a skin archive (use --force to replace it)";
}

// The preview folder made, or why it cannot be: checked before anything is drawn.
std::string PreviewFolderProblem(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        return "cannot write the previews: " + dir.string() +
               (fs::exists(dir, ec) ? " is a file, not a folder" : " cannot be made");
    }
    return {};
}

int Run(int argc, char** argv) {
    bool help = false;
    const std::optional<Arguments> args = Parse(argc, argv, help);
    if (help) {
        std::fputs(kUsage, stdout);
        return kExitWritten;
    }
    if (!args) {
        return kExitUsage;
    }
    if (const std::string problem = OutputProblem(*args); !problem.empty()) {
        std::fprintf(stderr, "skingen: %s\n", problem.c_str());
        return kExitUsage;
    }
    if (!args->previewDir.empty()) {
        if (const std::string problem = PreviewFolderProblem(args->previewDir); !problem.empty()) {
            std::fprintf(stderr, "skingen: %s\n", problem.c_str());
            return kExitFailed;
        }
    }
    skingen::Font font(args->fontFile);
    const skingen::Skin skin = skingen::DrawSkin(font);
    if (!args->previewDir.empty()) {
        skingen::WritePreviews(skin, font, args->previewDir);
    }
    if (!args->output.parent_path().empty()) {
        fs::create_directories(args->output.parent_path());
    }
    skingen::WriteSkinArchive(skin, args->output);
    std::printf("%s: %zu pictures\n", args->output.string().c_str(), skin.All().size());
    return kExitWritten;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "skingen: %s\n", error.what());
        return kExitFailed;
    }
}
