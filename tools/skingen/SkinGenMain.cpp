// skingen: draws the eight pictures of the upgrader's skin and packs them into
// the archive that the program embeds.
//
//   skingen [--font FILE] [--preview DIR] OUTPUT.zip
//
// The pictures are drawn in floating-point RGB (Canvas), text with FreeType
// (Font), at the places of the screen layout (SkinPictures), then stored as the
// BMP files the upgrader reads (BmpWriter) in one zip archive (SkinArchive).
// The output depends only on the font file, so the archive is reproducible.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include "tools/skingen/Font.h"
#include "tools/skingen/SkinArchive.h"
#include "tools/skingen/SkinPreview.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "usage: skingen [--font FILE] [--preview DIR] OUTPUT.zip\n"
    "\n"
    "Draws the upgrader's skin pictures (the two backgrounds, the progress bar,\n"
    "the message panel and its buttons) and packs them into OUTPUT.zip, the\n"
    "archive embedded into the program (resources/skin/skin.zip).\n"
    "  --font FILE    the bold Korean face to draw the texts with\n"
    "                 (default /usr/share/fonts/truetype/nanum/NanumGothicBold.ttf)\n"
    "  --preview DIR  also writes each picture as PNG, and two whole screens\n"
    "Every file appears whole or not at all. Exit status: 0 written, 1 a file\n"
    "could not be written or the font not read, 2 bad command line.\n";

int Run(int argc, char** argv) {
    fs::path fontFile = "/usr/share/fonts/truetype/nanum/NanumGothicBold.ttf";
    fs::path previewDir;
    fs::path output;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--font" && i + 1 < argc) {
            fontFile = argv[++i];
        } else if (arg == "--preview" && i + 1 < argc) {
            previewDir = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && output.empty()) {
            output = arg;
        } else {
            std::fprintf(stderr, "skingen: unexpected argument %s\n\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (output.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    skingen::Font font(fontFile);
    const skingen::Skin skin = skingen::DrawSkin(font);
    if (!output.parent_path().empty()) {
        fs::create_directories(output.parent_path());
    }
    skingen::WriteSkinArchive(skin, output);
    if (!previewDir.empty()) {
        skingen::WritePreviews(skin, font, previewDir);
    }
    std::printf("%s: %zu pictures\n", output.c_str(), skin.All().size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "skingen: %s\n", error.what());
        return 1;
    }
}
