// End-to-end scenarios: one table, each row a device set up, an upgrade run as a
// user runs it, and what the device shows and holds afterwards.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "flash/FlashMap.h"
#include "platform/Text.h"
#include "platform/sim/DeviceConfig.h"
#include "platform/sim/NandGeometry.h"
#include "tests/e2e/ScenarioRunner.h"
#include "tests/support/TapPoints.h"
#include "tests/support/TestNames.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace geometry = platform::sim::nand_geometry;

// A line of the touch script that taps `point`.
std::string TapLine(qxtest::TapPoint point) {
    // A point at 10, 20 gives "tap 10 20" and a newline, so lines can be joined directly into a
    // script.
    return "tap " + std::to_string(point.x) + " " + std::to_string(point.y) + "\n";
}

// Bytes of one block of the raw image (data and spare).
constexpr size_t kBlockBytes = geometry::kBlockBytes;

// The block of the raw image where `item` of the flash map starts.
uint32_t StartBlock(FlashItem item) {
    // The offsets of the flash map count data bytes only, so the divisor leaves out the spare
    // area. Multiply the block number by kBlockBytes, which includes the spare, to get a position
    // in the image file.
    return FlashMapItem(item).startOffset / (geometry::kDataSize * geometry::kPagesPerBlock);
}

std::vector<uint8_t> Package(uint8_t seed, bool withOs = true, bool withApp = true) {
    return fwpack::BuildPackage(SamplePackage(seed, withOs, withApp));
}

// EXPECT rather than ASSERT, so one failure shows the exit code, the end and the result together.
// A refused upgrade also exits with 0 and reboots; only the result of 1 tells success from it.
void ExpectRebootAfterSuccess(const UpgradeRun& run) {
    EXPECT_EQ(run.process.exitCode, 0) << run.process.output.substr(0, 2000);
    EXPECT_EQ(run.End(), "reboot");
    EXPECT_EQ(run.UpgradeResult(), 1);
}

void ExpectFlashHolds(const Device& device, const fs::path& package) {
    const ProcessResult verify = VerifyFlash(device, package);
    EXPECT_EQ(verify.exitCode, 0) << verify.output.substr(0, 3000);
}

// Keeps a copy beside the device folder, so the package just installed can still be verified after
// the one on the SD card is replaced. The same name overwrites the earlier copy.
fs::path SavePackage(const Device& device, const std::vector<uint8_t>& bytes,
                     const std::string& name) {
    const fs::path file = device.Root() / name;
    device.WriteFile(file, std::string(bytes.begin(), bytes.end()));
    return file;
}

// The digit in config.ini shows which package was installed last, so seeds used one after the
// other on a device should differ in their last digit. The nested tile.bin proves that subfolders
// are created, and the last check that app_upgrade.dat is gone.
void ExpectAppInstalled(const Device& device, uint8_t seed) {
    EXPECT_TRUE(fs::exists(device.Fs("NAND Flash/BIN/app.exe")));
    EXPECT_TRUE(fs::exists(device.Fs("NAND Flash/DATA/maps/region1/tile.bin")));
    EXPECT_EQ(ReadText(device.Fs("NAND Flash/BIN/config.ini")),
              std::string("v=") + static_cast<char>('0' + seed % 10));
    EXPECT_FALSE(fs::exists(device.Fs("NAND Flash/QX40/app_upgrade.dat")));
}

// Bytes of whole blocks of the raw image (data and spare).
std::string ImageBlocks(const Device& device, uint32_t first, uint32_t count) {
    std::ifstream in(device.Image(), std::ios::binary);
    // Filled with zeros first: whatever lies past the end of the image, or all of it when the
    // image is missing, stays zero and does not fail here.
    std::string bytes(count * kBlockBytes, '\0');
    in.seekg(static_cast<std::streamoff>(first * kBlockBytes));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Both fragments must be on the same line, since a waiting message is also a panel event but has
// no buttons.
bool EventsHavePanelWithButtons(const std::vector<std::string>& events) {
    for (const auto& line : events) {
        if (line.find("\"event\": \"panel\"") != std::string::npos &&
            line.find("\"buttons\": true") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The last panel with buttons is gone from the screen: it was answered.
bool PanelAnswered(const std::vector<std::string>& events) {
    bool answered = false;
    for (const auto& line : events) {
        if (line.find("\"event\": \"panel\"") != std::string::npos &&
            line.find("\"buttons\": true") != std::string::npos) {
            answered = false;
        } else if (line.find("\"event\": \"panel-wiped\"") != std::string::npos) {
            answered = true;
        }
    }
    return answered;
}

size_t PanelEvents(const std::vector<std::string>& events) {
    size_t count = 0;
    for (const auto& line : events) {
        count += line.find("\"event\": \"panel\"") != std::string::npos ? 1 : 0;
    }
    return count;
}

// Runs two full upgrades on one device and checks that the second leaves the first slot alone. The
// flash is verified after each run, because the second one changes it.
void FullPackageTwiceAlternatesSlots(Device& device) {
    device.AddStores(true, true);
    const auto first = Package(1);
    device.WritePackage(first);
    const UpgradeRun one = RunUpgrade(device, {});
    ExpectRebootAfterSuccess(one);
    ExpectFlashHolds(device, SavePackage(device, first, "first.fwd"));
    ExpectAppInstalled(device, 1);
    // Five blocks from block 32 on, taken after the first upgrade. If the second one wrote to this
    // slot again, the comparison at the end would differ, since seeds 1 and 2 give different
    // images.
    const std::string slot1st = ImageBlocks(device, 32, 5);

    const auto second = Package(2);
    device.WritePackage(second);
    const UpgradeRun two = RunUpgrade(device, {});
    ExpectRebootAfterSuccess(two);
    ExpectFlashHolds(device, SavePackage(device, second, "second.fwd"));
    ExpectAppInstalled(device, 2);
    EXPECT_EQ(ImageBlocks(device, 32, 5), slot1st) << "the first slot keeps the older image";
}

void ApplicationOnly(Device& device) {
    device.AddStores(true, true);
    device.WritePackage(Package(3, false, true));
    const UpgradeRun run = RunUpgrade(device, {});
    ExpectRebootAfterSuccess(run);
    ExpectAppInstalled(device, 3);
    // A package without OS images must skip the OS step altogether, so not even its start may
    // appear among the events.
    EXPECT_FALSE(run.HasEvent("\"step\": \"os\""));
}

void OsImageOnlyTwiceAlternatesSlots(Device& device) {
    device.AddStores(true, true);
    for (uint8_t seed : {4, 14}) {
        fwpack::PackageInput input;
        input.osImages["NK.NB0"] = SamplePackage(seed).osImages.at("NK.NB0");
        const auto package = fwpack::BuildPackage(input);
        device.WritePackage(package);
        const UpgradeRun run = RunUpgrade(device, {});
        ExpectRebootAfterSuccess(run);
        ExpectFlashHolds(device, SavePackage(device, package, "nk.fwd"));
    }
    EXPECT_FALSE(fs::exists(device.Fs("NAND Flash/BIN")));
    std::string staging = platform::Utf16ToUtf8(kNkStagingPath + 1);
    std::replace(staging.begin(), staging.end(), '\\', '/');
    EXPECT_FALSE(fs::exists(device.Fs(staging))) << "staging files are gone";
}

void TextFileReplacesPanelTexts(Device& device) {
    device.AddStores(false, true); // the SD card never comes: waiting messages, then a failure
    // The doubled backslash puts the two characters \n into the text file, while the single ones
    // are real line ends between its entries.
    device.WriteFile(device.Fs("NAND Flash/QX40/textres_kor.txt"),
                     "[MESSAGEBOX]\nNotice = \"Check\"\nError=\"Problem\"\n[UPGRADER]\n"
                     "SDCardChecking=\"Card? %s %n %d s\"\n"
                     "SDCardDetectFail=\"No card\\nRetry?\"\n");
    const UpgradeRun run = RunUpgrade(
        device, {.touchScript = std::string("wait-buttons\n") + TapLine(qxtest::kNoTap)});
    EXPECT_EQ(run.End(), "reboot");
    EXPECT_NE(run.result.find("\"title\": \"Check\""), std::string::npos) << run.result;
    // Only the placeholder the built-in text has is filled; the rest stands as written.
    EXPECT_NE(run.result.find("\"title\": \"Problem\", \"text\": \"Card? %s %n 119 s\""),
              std::string::npos);
    // In JSON a line break is written \n and a literal backslash is doubled, so this match shows
    // that the file's \n was turned into a line break.
    EXPECT_NE(run.result.find("\"text\": \"No card\\nRetry?\", \"buttons\": true"),
              std::string::npos);
}

void MissingPackageThenOkAfterCopy(Device& device) {
    device.AddStores(true, true);
    const auto package = Package(5);
    bool copied = false;
    const UpgradeRun run =
        RunUpgrade(device, {.touchScript = std::string("wait-buttons\nsleep 20000\n") +
                                           TapLine(qxtest::kOkTap),
                            .watch = [&](const std::vector<std::string>& events) {
                                // Each call gets all events so far, so the panel is found again
                                // every time; the flag makes the copy happen once.
                                if (!copied && EventsHavePanelWithButtons(events)) {
                                    device.WritePackage(package);
                                    copied = true;
                                }
                            }});
    ExpectRebootAfterSuccess(run);
    // Exactly one panel with buttons: the first failure. A second would mean the retry after OK
    // failed too.
    EXPECT_EQ(run.PanelsWithButtons(), 1);
    ExpectAppInstalled(device, 5);
}

void DamagedOsEntryAnsweredNo(Device& device) {
    device.AddStores(true, true);
    device.WritePackage(Package(6));
    // A good upgrade first, so that the raw area holds real contents whose survival can be
    // checked.
    ExpectRebootAfterSuccess(RunUpgrade(device, {}));
    const std::string before = ImageBlocks(device, 0, 504);

    fwpack::PackageInput input = SamplePackage(7);
    std::vector<uint8_t> os = fwpack::BuildOsArchive(input.osImages);
    // XOR with a nonzero value always changes the byte, whatever it was, so the archive is certain
    // to differ from the one built.
    os[os.size() / 2] ^= 0x5A; // inside an entry's compressed data
    input.rawOsArchive = os;
    device.WritePackage(fwpack::BuildPackage(input));
    const UpgradeRun run = RunUpgrade(
        device, {.touchScript = std::string("wait-buttons\n") + TapLine(qxtest::kNoTap)});
    EXPECT_EQ(run.process.exitCode, 0);
    EXPECT_EQ(run.End(), "reboot");
    // Answering No is an orderly end: exit code 0 and a reboot, with only the result of 0 telling
    // that nothing was installed.
    EXPECT_EQ(run.UpgradeResult(), 0);
    EXPECT_GE(run.PanelsWithButtons(), 1);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 504 blocks
    // each.
    EXPECT_TRUE(ImageBlocks(device, 0, 504) == before) << "the raw area is untouched";
}

void SdCardInsertedLate(Device& device) {
    device.AddStores(false, true);
    const auto package = Package(8);
    bool inserted = false;
    const UpgradeRun run = RunUpgrade(
        device, {.touchScript = "", .watch = [&](const std::vector<std::string>& events) {
                     // Waits for four panel events, so the upgrader has been asking for the card
                     // for a while before it appears. WritePackage creates the missing "SD Card"
                     // folder, which is the insertion.
                     if (!inserted && PanelEvents(events) >= 4) {
                         device.WritePackage(package);
                         inserted = true;
                     }
                 }});
    // The touch script is empty, so the upgrade has to carry on by itself once the card is there.
    ExpectRebootAfterSuccess(run);
    EXPECT_TRUE(run.HasEvent("SD"));
    ExpectAppInstalled(device, 8);
}

void FactoryBadBlocksInRegions(Device& device) {
    device.AddStores(true, true);
    // Block 33 lies within blocks 32 to 36, which FullPackageTwiceAlternatesSlots reads as the
    // first slot, so the upgrade has to cope with a bad block inside an image's region. The
    // settings are written before the first run on this device.
    device.WriteConfig("nand.bad_blocks = 5, 33\n");
    const auto package = Package(9);
    device.WritePackage(package);
    const UpgradeRun run = RunUpgrade(device, {});
    ExpectRebootAfterSuccess(run);
    ExpectFlashHolds(device, SavePackage(device, package, "bad.fwd"));
}

// A fault of the first try only (a page that reads beyond correction once is
// read again, so the fault is a file write that fails once).
void FailureOnceAnsweredOkSucceedsOnRetry(Device& device) {
    device.AddStores(true, true);
    device.WriteConfig("fs.error_at_write = 1\n");
    const auto package = Package(10);
    device.WritePackage(package);
    const UpgradeRun run = RunUpgrade(
        device, {.touchScript = std::string("wait-buttons\n") + TapLine(qxtest::kOkTap)});
    ExpectRebootAfterSuccess(run);
    EXPECT_EQ(run.PanelsWithButtons(), 1);
    ExpectFlashHolds(device, SavePackage(device, package, "retry.fwd"));
}

void SecondInstanceEndsAt255(Device& device) {
    device.AddStores(false, true); // the first one waits for the SD card
    const fs::path work = device.Root();
    // Started through Process directly, since RunUpgrade would return only after the first
    // upgrader had ended. Should a later step go wrong, the destructor kills it.
    Process first(ProgramCommand("qxupgrader", {"--device", device.Dir().string(), "--result",
                                                (work / "first.json").string(), "--events",
                                                (work / "first.jsonl").string(), "--no-progress"}),
                  work / "first.log");
    // Waits up to 5 seconds (500 times 10 ms) for the first panel, the sign that the first
    // upgrader is up. Starting the second one earlier could let it get the device first.
    for (int i = 0; i < 500 && PanelEvents(LiveEvents(work / "first.jsonl")) == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const ProcessResult second =
        Run(ProgramCommand("qxupgrader", {"--device", device.Dir().string(), "--no-progress"}), 20s,
            work / "second.log");
    EXPECT_EQ(second.exitCode, 255);
    EXPECT_NE(second.output.find("qxupgrader: another upgrader runs on this device"),
              std::string::npos)
        << second.output;
    // Must come before the signal: it shows that the first upgrader survived the second one's
    // attempt.
    EXPECT_TRUE(first.Running()) << "the first upgrader is not disturbed";
    first.Signal(InterruptSignal());
    const ProcessResult ended = first.Wait(20s);
    // The shell's convention for an end by signal: 143 for SIGTERM (15), 130 for SIGINT (2). The
    // program exits with this code itself; a child killed by the signal would give -1 here.
    EXPECT_EQ(ended.exitCode, 128 + InterruptSignal());
    EXPECT_NE(ReadText(work / "first.json").find("\"end\": \"signal\""), std::string::npos);
}

void ServiceGestureStartsTheShellAndExits(Device& device) {
    device.AddStores(true, true);
    const fs::path marker = device.Root() / "shell-started";
    // A shell script stands in for the shell program and creates the marker file, so its start can
    // be seen from outside. A newly written file has no execute permission, which is why the next
    // step sets it.
    device.WriteFile(device.Fs("Windows/Explorer.exe"),
                     "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::permissions(device.Fs("Windows/Explorer.exe"), fs::perms::owner_all);
    // The device's own gesture settings (no device.conf): region 1 until the
    // count exceeds threshold 1, region 2 until it exceeds threshold 2, then region 3.
    const platform::sim::GestureSettings gesture;
    std::string script = "wait-buttons\n";
    // The bound is inclusive because the count has to exceed the threshold. With thresholds of 3
    // and 6, say, this gives 4 taps in the first region, the next loop 3 in the second, making 7,
    // and then one tap in the third.
    for (int i = 0; i <= gesture.threshold1; ++i) {
        script += TapLine(qxtest::CenterOf(gesture.regions[0]));
    }
    for (int i = gesture.threshold1 + 1; i <= gesture.threshold2; ++i) {
        script += TapLine(qxtest::CenterOf(gesture.regions[1]));
    }
    script += TapLine(qxtest::CenterOf(gesture.regions[2]));
    const UpgradeRun run = RunUpgrade(device, {.touchScript = script});
    EXPECT_EQ(run.process.exitCode, 0);
    EXPECT_EQ(run.End(), "exit");
    // The script may still be running when the upgrader has exited, so the marker gets up to 2
    // seconds to appear.
    for (int i = 0; i < 200 && !fs::exists(marker); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(fs::exists(marker));
}

void PowerCutDuringOsImageKeepsThePreviousSlot(Device& device) {
    device.AddStores(true, true);
    device.WritePackage(Package(11));
    ExpectRebootAfterSuccess(RunUpgrade(device, {}));
    // Block 0 and everything from slot 1st up to the checksum of slot 2nd.
    const uint32_t blocks = StartBlock(FlashItem::Checksum2nd);
    const uint32_t slot1st = StartBlock(FlashItem::OsSlot1st);
    const std::string before = ImageBlocks(device, 0, blocks);
    // The second image goes to the second slot; cut the power in its middle.
    device.WriteConfig("nand.power_cut_after = 400\n");
    device.WritePackage(Package(12, true, false));
    const UpgradeRun run = RunUpgrade(device, {});
    // A simulated power cut has its own exit code and end, so it can't be mistaken for a crash or
    // a normal failure.
    EXPECT_EQ(run.process.exitCode, 99);
    EXPECT_EQ(run.End(), "power-cut");
    const std::string after = ImageBlocks(device, 0, blocks);
    EXPECT_TRUE(after.substr(0, kBlockBytes) == before.substr(0, kBlockBytes)) << "block 0";
    // From the first slot to the end of the copy. The blocks between block 0 and the first slot
    // are left out of the comparison.
    EXPECT_TRUE(after.substr(slot1st * kBlockBytes) == before.substr(slot1st * kBlockBytes))
        << "slot 1st and the records";
}

// A cut while the application's new files are extracted leaves them in the
// upgrader's folder; the next run, an OS upgrade with the application, starts
// by removing them, installs everything and leaves nothing of its own. An
// application file named as a staging file is the application's throughout.
void PowerCutDuringTheApplicationIsPutRightByTheNextRun(Device& device) {
    device.AddStores(true, true);
    device.WriteFile(device.Fs("NAND Flash/NK.NB0"), "the application's");
    device.WritePackage(Package(21, false, true));
    ExpectRebootAfterSuccess(RunUpgrade(device, {}));
    device.WriteConfig("fs.power_cut_after = 2\n");
    device.WritePackage(Package(22, false, true));
    const UpgradeRun cut = RunUpgrade(device, {});
    EXPECT_EQ(cut.process.exitCode, 99);
    EXPECT_EQ(cut.End(), "power-cut");
    EXPECT_EQ(ReadText(device.Fs("NAND Flash/BIN/config.ini")), "v=1") << "the old files stay";
    std::string upgrader = platform::Utf16ToUtf8(kUpgraderFolder + 1);
    std::replace(upgrader.begin(), upgrader.end(), '\\', '/');
    EXPECT_TRUE(fs::exists(device.Fs(upgrader))) << "what the cut left";

    device.WriteConfig("");
    const auto next = Package(23);
    device.WritePackage(next);
    ExpectRebootAfterSuccess(RunUpgrade(device, {}));
    ExpectFlashHolds(device, SavePackage(device, next, "next.fwd"));
    ExpectAppInstalled(device, 23);
    EXPECT_FALSE(fs::exists(device.Fs(upgrader)));
    EXPECT_EQ(ReadText(device.Fs("NAND Flash/NK.NB0")), "the application's");
}

// SIGTERM in the middle of programming ends the run as a power cut would: no
// flash operation after it, and a result written after the last event, which
// agrees with it.
void SignalWhileProgrammingStopsLikeAPowerCut(Device& device) {
    device.AddStores(true, true);
    device.WritePackage(Package(13, true, false));
    // The percentage of a progress line; -1 for other lines (or one half written).
    auto percentOf = [](const std::string& line) {
        constexpr std::string_view kKey = "\"percent\": ";
        const size_t at = line.find(kKey);
        // When the key is missing, at is npos and this sum wraps around, which is defined for
        // size_t; the test for npos comes first and keeps the value from being used. In
        // {"percent": 42} the key starts at 1 and is 11 long, so the digits start at 12 and atoi
        // stops at the brace.
        const size_t digits = at + kKey.size();
        if (at == std::string::npos || digits >= line.size() || !std::isdigit(line[digits])) {
            return -1;
        }
        return std::atoi(line.c_str() + digits);
    };
    UpgradeOptions options;
    // As soon as the OS step runs: the signal finds it staging or programming.
    options.terminateWhen = [&](const std::vector<std::string>& events) {
        return std::any_of(events.begin(), events.end(), [&](const std::string& line) {
            return line.find("\"step-start\", \"step\": \"os\"") != std::string::npos;
        });
    };
    const UpgradeRun run = RunUpgrade(device, options);
    EXPECT_EQ(run.process.exitCode, 128 + InterruptSignal());
    EXPECT_EQ(run.End(), "signal");
    ASSERT_FALSE(run.events.empty());
    EXPECT_NE(run.events.back().find("\"event\": \"end\""), std::string::npos)
        << "nothing after the end: " << run.events.back();
    // Starts at 0 so that a run stopped before any progress line expects 0 in the result.
    // Otherwise the last progress line counts, and the result must name the same percentage.
    int lastShown = 0;
    for (const std::string& line : run.events) {
        if (line.find("\"event\": \"progress\"") != std::string::npos) {
            lastShown = percentOf(line);
        }
    }
    EXPECT_LT(lastShown, 100) << "the signal came before the end";
    EXPECT_EQ(run.LastProgress(), lastShown);
}

void WindowDisplayUnderXvfbNoReboots(Device& device) {
    if (std::system("command -v Xvfb >/dev/null && command -v xdotool >/dev/null") != 0) {
        GTEST_SKIP() << "Xvfb or xdotool is not installed";
    }
    const std::string display = ":" + std::to_string(90 + getpid() % 100);
    VirtualDisplay xvfb(display, device.Root() / "xvfb.log");
    ASSERT_TRUE(xvfb.Ready()) << ReadText(device.Root() / "xvfb.log");
    device.AddStores(true, true); // no package: the failure panel waits for an answer
    // No is clicked once the panel is up; a click the window took before it
    // could answer (the panel stays) is given again after a while.
    int clicks = 0;
    std::chrono::steady_clock::time_point lastClick;
    const UpgradeRun run = RunUpgrade(
        device,
        {.touchScript = "",
         .limit = 60s,
         .watch =
             [&](const std::vector<std::string>& events) {
                 if (!EventsHavePanelWithButtons(events) || PanelAnswered(events) ||
                     (clicks > 0 && std::chrono::steady_clock::now() - lastClick < 3s)) {
                     return;
                 }
                 const std::string command =
                     "DISPLAY=" + display +
                     // The window is the upgrader's (SDL) or its dialog's
                     // (Windows, under Wine); the click is on No.
                     " xdotool search --sync --onlyvisible --name '^(VORTAN UPGRADER|Zipping)$'"
                     " mousemove --window %1 " +
                     std::to_string(qxtest::kNoTap.x) + " " + std::to_string(qxtest::kNoTap.y) +
                     " click 1 >/dev/null 2>&1";
                 if (std::system(command.c_str()) == 0) {
                     ++clicks;
                     lastClick = std::chrono::steady_clock::now();
                 }
             },
         .extraArgs = {"--display", "window"},
         .env = {{"DISPLAY", display}}});
    EXPECT_GE(clicks, 1);
    EXPECT_EQ(run.process.exitCode, 0) << run.process.output.substr(0, 2000);
    EXPECT_EQ(run.End(), "reboot");
    EXPECT_EQ(run.UpgradeResult(), 0);
}

struct Scenario {
    const char* name;
    std::function<void(Device&)> run;
};

const Scenario kScenarios[] = {
    {"FullPackageTwiceAlternatesSlots", FullPackageTwiceAlternatesSlots},
    {"ApplicationOnly", ApplicationOnly},
    {"OsImageOnlyTwiceAlternatesSlots", OsImageOnlyTwiceAlternatesSlots},
    {"TextFileReplacesPanelTexts", TextFileReplacesPanelTexts},
    {"MissingPackageThenOkAfterCopy", MissingPackageThenOkAfterCopy},
    {"DamagedOsEntryAnsweredNo", DamagedOsEntryAnsweredNo},
    {"SdCardInsertedLate", SdCardInsertedLate},
    {"FactoryBadBlocksInRegions", FactoryBadBlocksInRegions},
    {"FailureOnceAnsweredOkSucceedsOnRetry", FailureOnceAnsweredOkSucceedsOnRetry},
    {"SecondInstanceEndsAt255", SecondInstanceEndsAt255},
    {"ServiceGestureStartsTheShellAndExits", ServiceGestureStartsTheShellAndExits},
    {"PowerCutDuringOsImageKeepsThePreviousSlot", PowerCutDuringOsImageKeepsThePreviousSlot},
    {"PowerCutDuringTheApplicationIsPutRightByTheNextRun",
     PowerCutDuringTheApplicationIsPutRightByTheNextRun},
    {"SignalWhileProgrammingStopsLikeAPowerCut", SignalWhileProgrammingStopsLikeAPowerCut},
    {"WindowDisplayUnderXvfbNoReboots", WindowDisplayUnderXvfbNoReboots},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Scenario. Without it a failing case would be shown as raw bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class Scenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(Scenarios, Run) {
    // Every case gets a device of its own, whose folder is removed when the case ends, so no
    // scenario depends on what another left behind.
    Device device;
    GetParam().run(device);
}

INSTANTIATE_TEST_SUITE_P(E2e, Scenarios, ::testing::ValuesIn(kScenarios), qxtest::CaseName());

} // namespace
} // namespace e2e
