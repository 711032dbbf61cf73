// The tools' --json documents as a build pipeline reads them: each command's
// output is parsed by Python's json module (a reader that is not ours), and its
// members are compared as flat "path=value" lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/ScenarioRunner.h"
#include "tools/fwpack/lib/PackageBuilder.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Prints every leaf of the first JSON document in the file (diagnostics on
// standard error may come before it) as "a.b.0.c=<value as JSON>", or
// "invalid: <reason>".
constexpr char kFlatten[] = R"(import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
try:
    doc, _ = json.JSONDecoder().raw_decode(text[text.index("{"):])
except ValueError as error:
    print("invalid:", error)
    sys.exit(0)
def walk(path, value):
    if isinstance(value, dict):
        for key, item in value.items():
            walk(path + [key], item)
    elif isinstance(value, list):
        for index, item in enumerate(value):
            walk(path + [str(index)], item)
    else:
        print(".".join(path) + "=" + json.dumps(value, ensure_ascii=False))
walk([], doc)
)";

class ToolJson : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "python3 is not installed";
        }
        device_.WriteFile(device_.Root() / "flatten.py", kFlatten);
    }

    // The exit status of the tool, and its document's leaves.
    struct Document {
        int exitCode = -1;
        std::vector<std::string> leaves;
        bool Has(const std::string& leaf) const {
            return std::find(leaves.begin(), leaves.end(), leaf) != leaves.end();
        }
        bool HasPrefix(const std::string& prefix) const {
            return std::any_of(leaves.begin(), leaves.end(),
                               [&](const std::string& leaf) { return leaf.starts_with(prefix); });
        }
    };
    Document RunJson(const std::string& program, const std::vector<std::string>& arguments) {
        const fs::path output = device_.Root() / "tool.out";
        Document document;
        document.exitCode =
            e2e::Run(ProgramCommand(program, arguments), std::chrono::seconds(120), output)
                .exitCode;
        const fs::path leaves = device_.Root() / "leaves.txt";
        // Found on the PATH by the shell (the runner starts programs by their path).
        e2e::Run({"/bin/sh", "-c", "exec python3 \"$0\" \"$1\"",
                  (device_.Root() / "flatten.py").string(), output.string()},
                 std::chrono::seconds(60), leaves);
        document.leaves = ReadLines(leaves);
        for (std::string& leaf : document.leaves) {
            if (!leaf.empty() && leaf.back() == '\r') {
                leaf.pop_back();
            }
        }
        return document;
    }
    fs::path WritePackage(const std::string& name, const fwpack::PackageInput& input) {
        const std::vector<uint8_t> bytes = fwpack::BuildPackage(input);
        const fs::path path = device_.Root() / name;
        device_.WriteFile(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }

    Device device_;
};

TEST_F(ToolJson, FwpackInfoGivesTheVerdictAndEveryEntry) {
    const fs::path sound = WritePackage("sound.fwd", SamplePackage(1));
    fwpack::PackageInput damagedInput;
    fwpack::ZipInput nk;
    nk.name = "FLASH DATA/NK.NB0";
    nk.data = std::vector<uint8_t>(5000, 7);
    nk.crcOverride = 0x12345678;
    fwpack::ZipInput odd;
    odd.name = "FLASH DATA/x\x1B[2J";
    damagedInput.rawOsArchive = fwpack::BuildZip({nk, odd});
    const fs::path damaged = WritePackage("damaged.fwd", damagedInput);

    const Document good = RunJson("tools/fwpack", {"info", "--json", sound.string()});
    EXPECT_EQ(good.exitCode, 0);
    for (const char* leaf :
         {"tool=\"fwpack info\"", "formatVersion=1", "sound=true", "header.osVersion=\"E2E 1\"",
          "header.updateKind=3", "archives.os.entries.2.name=\"FLASH DATA/NK.NB0\"",
          "signature.signed=false", "signature.verdict=null"}) {
        EXPECT_TRUE(good.Has(leaf)) << leaf;
    }
    EXPECT_TRUE(good.HasPrefix("flash.0.image="));
    EXPECT_FALSE(good.HasPrefix("problems.0="));

    const Document bad = RunJson("tools/fwpack", {"info", "--json", damaged.string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.Has("sound=false"));
    EXPECT_TRUE(bad.Has("problems.0=\"OS archive entry 'FLASH DATA/NK.NB0': CRC mismatch\""));
    // The name itself, exactly: JSON escapes what the text listing shows as \xHH.
    EXPECT_TRUE(bad.Has("archives.os.entries.1.name=\"FLASH DATA/x\\u001b[2J\""));

    const Document missing =
        RunJson("tools/fwpack", {"info", "--json", (device_.Root() / "none.fwd").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.Has("sound=false"));
    EXPECT_TRUE(missing.HasPrefix("error=\""));
}

TEST_F(ToolJson, NandtoolInfoAndVerifyGiveTheirFindings) {
    ASSERT_EQ(e2e::Run(ProgramCommand("tools/nandtool", {"create", device_.Image().string(),
                                                         "--factory", "--bad-blocks", "5"}),
                       std::chrono::seconds(120), device_.Root() / "create.log")
                  .exitCode,
              0);
    const Document info = RunJson("tools/nandtool", {"info", device_.Image().string(), "--json"});
    EXPECT_EQ(info.exitCode, 0);
    for (const char* leaf : {"tool=\"nandtool info\"", "formatVersion=1", "blocks.count=1024",
                             "blocks.bad.0=5", "slotRecord.slot=\"1st\"",
                             "slotRecord.nextUpgradeSlot=\"2nd\"", "checksums.0.matches=true",
                             "bootConfig.reservedSizeMiB=63", "ecc.uncorrectableChunks=0"}) {
        EXPECT_TRUE(info.Has(leaf)) << leaf;
    }

    const fs::path package = WritePackage("sample.fwd", SamplePackage(2));
    const Document verify = RunJson("tools/nandtool", {"verify", device_.Image().string(),
                                                       "--package", package.string(), "--json"});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_TRUE(verify.Has("tool=\"nandtool verify\""));
    EXPECT_TRUE(verify.Has("passed=false"));
    EXPECT_TRUE(verify.HasPrefix("mismatches.0.area="));
    EXPECT_TRUE(verify.HasPrefix("areas.0.title="));

    const Document unread = RunJson("tools/nandtool", {"verify", device_.Image().string(),
                                                       "--package", "/nonexistent.fwd", "--json"});
    EXPECT_EQ(unread.exitCode, 2);
    EXPECT_TRUE(unread.HasPrefix("error=\""));
}

} // namespace
} // namespace e2e
