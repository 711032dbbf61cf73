// skingen draws the very pictures the program embeds (resources/skin/skin.zip),
// so that redrawing the skin after a change of the tool changes nothing the
// screen shows; and a run that fails leaves no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "tests/e2e/ScenarioRunner.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestNames.h"
#include "ui/SkinEntryNames.h"
#include "ui/SkinImages.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Both the comparison and the preview count rest on this list: a picture that skingen previews but
// that is not named here makes the count at the end of the first test fail.
constexpr const char16_t* kEntries[] = {
    skin_entry::kUpdateBackground, skin_entry::kClosingBackground, skin_entry::kProgressBar,
    skin_entry::kMessagePanel,     skin_entry::kOkNormal,          skin_entry::kOkPressed,
    skin_entry::kNoNormal,         skin_entry::kNoPressed,
};

// The entry unpacked as the upgrader unpacks it; empty when missing.
Bytes Unpack(const Bytes& archive, const char16_t* name) {
    ZipEntry entry;
    int32_t index = 0;
    const auto size = static_cast<uint32_t>(archive.size());
    // A return of 0 means failure here and in the extraction below. The lookup fills entry and
    // index, which the extraction needs, so it has to come first.
    if (FindSkinEntry(archive.data(), size, name, &entry, &index) == 0) {
        return {};
    }
    Bytes bytes(entry.uncompressedSize);
    if (ExtractSkinEntry(archive.data(), size, bytes.data(), entry, index) == 0) {
        return {};
    }
    return bytes;
}

// The arguments come by value so that the program's path can be put in front without touching the
// caller's list. The output file sits directly in the work folder, outside "out", where it cannot
// upset the failure test's count of files.
e2e::ProcessResult SkinGen(const qxtest::TempFolder& work, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), (e2e::BinaryDir() / "tools" / "skingen").string());
    return e2e::Run(arguments, std::chrono::milliseconds(60000), work / "output.txt");
}

TEST(SkinGen, DrawsThePicturesTheProgramEmbeds) {
    qxtest::TempFolder work;
    const e2e::ProcessResult run =
        SkinGen(work, {"--preview", (work / "preview").string(), (work / "skin.zip").string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const Bytes drawn = qxtest::FileBytes(work / "skin.zip");
    const Bytes embedded =
        qxtest::FileBytes(fs::path(QX_SOURCE_DIR) / "resources" / "skin" / "skin.zip");
    for (const char16_t* name : kEntries) {
        const std::string entry = platform::Utf16ToUtf8(name);
        SCOPED_TRACE(entry);
        const Bytes picture = Unpack(drawn, name);
        ASSERT_FALSE(picture.empty());
        EXPECT_TRUE(picture == Unpack(embedded, name))
            << "the picture differs from the embedded one";
    }
    // A preview of every picture and of two whole screens.
    std::vector<std::string> previews = {"screen_progress.png", "screen_panel.png"};
    for (const char16_t* name : kEntries) {
        previews.push_back(fs::path(platform::Utf16ToUtf8(name)).stem().string() + ".png");
    }
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const std::string& preview : previews) {
        const Bytes png = qxtest::FileBytes(work / "preview" / preview);
        EXPECT_TRUE(png.size() > signature.size() &&
                    std::equal(signature.begin(), signature.end(), png.begin()))
            << preview;
    }
    EXPECT_EQ(qxtest::TempFolder::EntriesIn(work / "preview"), previews.size());
}

struct FailureCase {
    const char* name;
    std::vector<std::string> arguments; // "@" stands for the work folder
    int exitCode;
    const char* message;
    const char* existing = nullptr; // a file in out/ before the run, which stays as it was
};

class SkinGenFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(SkinGenFailure, SaysWhyAndLeavesNoFile) {
    qxtest::TempFolder work;
    fs::create_directories(work / "out");
    const std::string before = "a file of the user's, no zip";
    if (GetParam().existing != nullptr) {
        work.Write(std::string("out/") + GetParam().existing, before);
    }
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments) {
        arguments.push_back(argument.starts_with("@") ? (work.Path().string() + argument.substr(1))
                                                      : argument);
    }
    const e2e::ProcessResult run = SkinGen(work, arguments);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.output;
    EXPECT_NE(run.output.find(GetParam().message), std::string::npos) << run.output;
    if (GetParam().existing != nullptr) {
        EXPECT_EQ(qxtest::TempFolder::Read(work / "out" / GetParam().existing), before);
        EXPECT_EQ(qxtest::TempFolder::EntriesIn(work / "out"), 1u) << "nothing else written";
    } else {
        EXPECT_EQ(qxtest::TempFolder::EntriesIn(work / "out"), 0u) << "nothing written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkinGenFailure,
    testing::Values(FailureCase{"FontThatIsNoFace",
                                {"--font", "@/output.txt", "@/out/skin.zip"},
                                1,
                                "cannot load font"},
                    FailureCase{"OutputIsAFolder", {"@/out"}, 1, "cannot write"},
                    FailureCase{
                        "UnknownOption", {"--colour", "@/out/skin.zip"}, 2, "unexpected argument"},
                    FailureCase{"NoOutput", {}, 2, "usage: skingen"},
                    // `skingen Face.ttf`: the --font forgotten.
                    FailureCase{"OutputThatIsNoSkinArchive",
                                {"@/out/Face.ttf"},
                                2,
                                "exists and is not a skin archive (use --force to replace it)",
                                "Face.ttf"},
                    FailureCase{"OutputThatIsTheFont",
                                {"--force", "--font", "@/out/Face.ttf", "@/out/./Face.ttf"},
                                2,
                                "is the font the pictures are drawn with",
                                "Face.ttf"},
                    FailureCase{"PreviewIntoAFile",
                                {"--preview", "@/out/notes", "@/out/skin.zip"},
                                1,
                                "notes is a file, not a folder",
                                "notes"}),
    qxtest::CaseName());

// An earlier skin is replaced without asking, another file only with --force.
TEST(SkinGen, ReplacesASkinArchiveAndOtherFilesOnlyWhenForced) {
    qxtest::TempFolder work;
    const fs::path output = work / "skin.zip";
    const fs::path other = work.Write("other.zip", "not a skin");
    ASSERT_EQ(SkinGen(work, {output.string()}).exitCode, 0);
    const e2e::ProcessResult again = SkinGen(work, {output.string()});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    const e2e::ProcessResult forced = SkinGen(work, {"--force", other.string()});
    EXPECT_EQ(forced.exitCode, 0) << forced.output;
    EXPECT_TRUE(qxtest::FileBytes(other) == qxtest::FileBytes(output));
}

} // namespace
