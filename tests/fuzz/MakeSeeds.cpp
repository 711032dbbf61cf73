// Writes the fuzz targets' seed corpora: small valid inputs built with the
// project's own package and zip builders, plus hand-laid bitmaps, text files,
// settings and image damages. Usage: fuzz_make_seeds CORPUS_FOLDER
// (tests/fuzz/corpus); each target's seeds go to CORPUS_FOLDER/<target>/.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "flash/FlashMap.h"
#include "nand/PageLayout.h"
#include "tests/package/SigningTestSupport.h"
#include "tools/common/Bytes.h"
#include "tools/fwpack/lib/PackageBuilder.h"
#include "tools/fwpack/lib/ZipBuilder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The corpus folder; each target's seeds go to a folder of its name.
class Corpus {
public:
    explicit Corpus(fs::path root) : root_(std::move(root)) {}

    // Makes the folder when missing and replaces a seed of the same name, so the tool can be run
    // again over an existing corpus. Binary mode keeps line ends exactly as given.
    void Seed(const std::string& target, const std::string& name, const Bytes& bytes) const {
        const fs::path folder = root_ / target;
        fs::create_directories(folder);
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // String literals arrive here through std::string, so a literal ends at its first zero byte.
    // Seeds that contain zeros have to be passed as Bytes.
    void Seed(const std::string& target, const std::string& name, const std::string& text) const {
        Seed(target, name, Bytes(text.begin(), text.end()));
    }

private:
    fs::path root_;
};

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Bytes that differ from page to page, so that images are not all one value.
Bytes Filler(size_t size, uint8_t seed) {
    Bytes bytes(size);
    // The arithmetic is unsigned and wraps at 32 bits. The same size and seed give the same bytes
    // in every run, so the seeds built from them do not change by themselves.
    uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1103515245u + 12345u;
        // Takes the top byte because the low bits of such a generator repeat after very few steps.
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// --- Packages and archives -------------------------------------------------------

fwpack::ZipInput Entry(const std::string& name, Bytes data) {
    fwpack::ZipInput entry;
    entry.name = name;
    entry.data = std::move(data);
    return entry;
}

// Covers a package with both parts, each part alone, and an OS archive whose entry is not a known
// image.
void PackageSeeds(const Corpus& corpus) {
    fwpack::PackageInput both;
    both.osImages["NK.NB0"] = Filler(600, 1);
    both.osImages["MBOOT.NB0"] = Filler(300, 2);
    both.appFiles["QX40/version.txt"] = Text("1.0\n");
    both.appFiles["FONT/readme.txt"] = Text("font folder\n");
    both.appDirectories = {"QX40"};
    both.osVersion = u"1.0.3";
    corpus.Seed("PackageFuzzer", "os_and_application.fwd", fwpack::BuildPackage(both));

    fwpack::PackageInput os;
    for (const std::string& name : fwpack::KnownOsImageNames()) {
        // The seed is the length of the name, so images whose names are equally long get the same
        // content.
        os.osImages[name] = Filler(100, static_cast<uint8_t>(name.size()));
    }
    os.osVersion = u"2.0";
    corpus.Seed("PackageFuzzer", "os_all_images.fwd", fwpack::BuildPackage(os));

    fwpack::PackageInput app;
    app.appFiles["QX40/textres_kor.txt"] = Text("[MESSAGEBOX]\nNotice = \"N\"\n");
    app.appFiles["Bin/tool.exe"] = Filler(200, 3);
    corpus.Seed("PackageFuzzer", "application_only.fwd", fwpack::BuildPackage(app));

    fwpack::PackageInput foreign;
    // The archive is handed over ready-made, which lets it hold an entry name that osImages is not
    // used for.
    foreign.rawOsArchive = fwpack::BuildZip({Entry("FLASH DATA/OTHER.BIN", Text("not an image"))});
    corpus.Seed("PackageFuzzer", "os_unknown_entry.fwd", fwpack::BuildPackage(foreign));

    // The archives alone are zip seeds as well.
    corpus.Seed("ZipFuzzer", "os_archive.zip", fwpack::BuildOsArchive(both.osImages));
    corpus.Seed("ZipFuzzer", "app_archive.zip",
                fwpack::BuildAppArchive(both.appFiles, both.appDirectories));
}

void ZipSeeds(const Corpus& corpus) {
    fwpack::ZipInput stored = Entry("stored.bin", Filler(64, 4));
    stored.method = fwpack::ZipMethod::Stored;
    fwpack::ZipInput unixEntry = Entry("dir/unix.txt", Text("unix mode\n"));
    unixEntry.host = fwpack::ZipHost::Unix;
    unixEntry.localExtra = fwpack::ExtendedTimeBlock(1230768000);
    // A name ending in a slash and no data is how a zip archive records a folder.
    fwpack::ZipInput directory = Entry("dir/", Bytes{});
    corpus.Seed("ZipFuzzer", "stored_unix_directory.zip",
                fwpack::BuildZip({directory, stored, unixEntry}));

    fwpack::ZipInput wrongCrc = Entry("crc.txt", Text("the stored CRC-32 is wrong"));
    // Overrides just the checksum; the name and the data stay as given, so the entry is wrong in
    // this one respect.
    wrongCrc.crcOverride = 0x12345678;
    corpus.Seed("ZipFuzzer", "wrong_crc.zip", fwpack::BuildZip({wrongCrc}));

    // The two names differ only in case, and the different filler seeds make it possible to tell
    // which entry was read.
    fwpack::ZipInput upper = Entry("FLASH DATA/nk.nb0", Filler(40, 5));
    fwpack::ZipInput lower = Entry("flash data/NK.NB0", Filler(40, 6));
    corpus.Seed("ZipFuzzer", "names_in_two_cases.zip", fwpack::BuildZip({upper, lower}));

    // An archive without entries is just the 22-byte end record: its signature, then zero for the
    // counts, sizes, offset and comment length.
    Bytes emptyArchive(22, 0);
    emptyArchive[0] = 0x50;
    emptyArchive[1] = 0x4B;
    emptyArchive[2] = 0x05;
    emptyArchive[3] = 0x06;
    corpus.Seed("ZipFuzzer", "empty.zip", emptyArchive);
}

// --- Bitmaps ---------------------------------------------------------------------

void Put(Bytes& out, size_t at, uint32_t value, int bytes) {
    // Any width other than 2 writes four bytes, and a 2-byte write keeps only the low half of the
    // value.
    if (bytes == 2) {
        tools::Put16(out, at, static_cast<uint16_t>(value));
    } else {
        tools::Put32(out, at, value);
    }
}

// A bottom-up BMP of `width` x `height` at `bits` per pixel with `tableEntries`
// colour-table entries (or bit-field masks) after the 40-byte header.
Bytes Bitmap(int32_t width, int32_t height, uint16_t bits, uint32_t tableEntries,
             uint32_t compression) {
    // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32
    // gives 3 words, so 12 bytes hold 9 bytes of pixels.
    const uint32_t stride = ((bits * width + 31) / 32) * 4;
    // 54 is the 14-byte file header plus the 40-byte info header. With 16 table entries the pixels
    // start at 54 + 64 = 118.
    const uint32_t pixelOffset = 54 + 4 * tableEntries;
    const uint32_t fileSize = pixelOffset + stride * height;
    Bytes out(fileSize, 0);
    out[0] = 'B';
    out[1] = 'M';
    Put(out, 2, fileSize, 4);
    Put(out, 10, pixelOffset, 4);
    Put(out, 14, 40, 4);
    Put(out, 18, static_cast<uint32_t>(width), 4);
    // A positive height is what makes the rows run from bottom to top.
    Put(out, 22, static_cast<uint32_t>(height), 4);
    Put(out, 26, 1, 2);
    Put(out, 28, bits, 2);
    Put(out, 30, compression, 4);
    Put(out, 34, stride * height, 4);
    // One run of filler covers both the table and the pixels. Its size is fileSize - 54, so the
    // copy below ends exactly at the end of the file.
    const Bytes colours = Filler(4 * tableEntries + stride * height, static_cast<uint8_t>(bits));
    std::copy(colours.begin(), colours.end(), out.begin() + 54);
    // The red, green and blue masks must be written after the filler, which would otherwise
    // overwrite them.
    if (compression == 3 && bits == 32) {
        Put(out, 54, 0x00FF0000, 4);
        Put(out, 58, 0x0000FF00, 4);
        Put(out, 62, 0x000000FF, 4);
    }
    return out;
}

void BitmapSeeds(const Corpus& corpus) {
    corpus.Seed("BitmapFuzzer", "1bit_palette.bmp", Bitmap(9, 3, 1, 2, 0));
    corpus.Seed("BitmapFuzzer", "4bit_palette.bmp", Bitmap(5, 3, 4, 16, 0));
    corpus.Seed("BitmapFuzzer", "8bit_palette_used4.bmp", [] {
        Bytes b = Bitmap(4, 2, 8, 4, 0);
        // Bitmap leaves this field 0, which in a BMP means a full table, 256 entries at 8 bits.
        // This picture carries only 4, so the field has to say so.
        Put(b, 46, 4, 4); // colours used
        return b;
    }());
    corpus.Seed("BitmapFuzzer", "16bit_565.bmp", Bitmap(3, 3, 16, 3, 3));
    corpus.Seed("BitmapFuzzer", "24bit.bmp", Bitmap(3, 2, 24, 0, 0));
    corpus.Seed("BitmapFuzzer", "32bit_bitfields.bmp", Bitmap(2, 2, 32, 3, 3));
}

// --- Text resources and settings -------------------------------------------------

void TextSeeds(const Corpus& corpus) {
    // The doubled backslash in DeviceChecking puts a backslash and an n into the file, not a line
    // break.
    corpus.Seed("TextResourceFuzzer", "all_keys.txt",
                "[MESSAGEBOX]\n"
                "Notice = \"알림\"\n"
                "Error = \"오류\"\n"
                "[UPGRADER]\n"
                "Progress = \"%d/%d 진행 중 입니다.\"\n"
                "DeviceChecking = \"체크 중\\n2~3분\"\n"
                "DeviceInit = \"초기화 %d초\"\n"
                "DeviceInitFail = \"실패\"\n"
                "SDCardChecking = \"SD카드 %d초\"\n"
                "SDCardDetectFail = \"SD카드 실패\"\n"
                "UpgradeFileNotExist = \"파일 없음\"\n"
                "UpgradeFail = \"업그레이드 실패\"\n"
                "UpgradeFailRetry = \"다시?\"\n");
    // Combines a byte order mark, CR LF line ends, tabs around a key, more placeholders than the
    // plain texts use, characters outside the 16-bit range, quotes inside quotes and an empty
    // value.
    corpus.Seed("TextResourceFuzzer", "placeholders_and_pairs.txt",
                "\xEF\xBB\xBF[UPGRADER]\r\n"
                "\tProgress\t= \"%s %x %d %d %d %%\"\r\n"
                "UpgradeFail = \"\xF0\x9F\x98\x80\xF0\x9F\x98\x80 \"quoted\" tail\"\r\n"
                "[MESSAGEBOX]\r\n"
                "Notice=\"\"\r\n");
    // Has a key ahead of the first section, a section without keys, and a heading that shares its
    // line with a key.
    corpus.Seed("TextResourceFuzzer", "sections_out_of_order.txt",
                "Error = \"before any section\"\n[UPGRADER]\n[MESSAGEBOX]\nError = \"E\"\n"
                "  [UPGRADER] UpgradeFail = \"inline\"\n");
}

void ConfigSeeds(const Corpus& corpus) {
    corpus.Seed("DeviceConfigFuzzer", "every_key.conf",
                "# every setting once\n"
                "store.DSK1 = /dev/mmcblk0\n"
                "store.DSK2 = /dev/sdb\n"
                "font = /usr/share/fonts/truetype/nanum/NanumGothicBold.ttf\n"
                "nand.bad_blocks = 3, 17, 300\n"
                "nand.erase_fails = 40\n"
                "nand.program_fails = 2113,65535\n"
                "nand.read_flips = 64:0:1, 65:3:2:once\n"
                "nand.power_cut_after = 1000\n"
                "gesture.region1 = 0,0,80,80\n"
                "gesture.region2 = 720,0,800,80\n"
                "gesture.region3 = 720,400,800,480\n"
                "gesture.threshold1 = 4\n"
                "gesture.threshold2 = 9\n");
    // One list ends right after the equals sign, the other has only blanks and a comment behind
    // it.
    corpus.Seed("DeviceConfigFuzzer", "empty_lists_and_comments.conf",
                "\r\n  # nothing\nnand.bad_blocks =\nnand.read_flips=   # none\n\n");
    corpus.Seed("DeviceConfigFuzzer", "unknown_key.conf",
                "nand.bad_blocks = 1\nnand.unknown = 2\n");
}

// --- Image damages ---------------------------------------------------------------

// One damage as the NAND info target reads it.
void Damage(Bytes& out, FlashItem item, bool flip, uint16_t index, uint16_t column,
            const Bytes& bytes) {
    const auto map = FlashMap();
    // The position in FlashMap() is what the target reads back with kind >> 1. When the order of
    // the map changes, old seeds land in other regions and have to be made again. An item that is
    // not in the map would end up as region 0.
    uint8_t family = 0;
    for (size_t i = 0; i < map.size(); ++i) {
        if (map[i].item == item) {
            family = static_cast<uint8_t>(i);
        }
    }
    // Region 3 with flipping gives 3 * 2 + 1 = 7; bit 0 clear means that the bytes replace what is
    // there.
    out.push_back(static_cast<uint8_t>((family << 1) | (flip ? 1 : 0)));
    // Index and column go low byte first, as InputReader::U16 takes them: column 520 is 0x0208 and
    // becomes 08 02.
    out.push_back(static_cast<uint8_t>(index));
    out.push_back(static_cast<uint8_t>(index >> 8));
    out.push_back(static_cast<uint8_t>(column));
    out.push_back(static_cast<uint8_t>(column >> 8));
    // The target takes this length modulo 33, so a damage should carry at most 32 bytes; with
    // more, the rest would be read as the next damage.
    out.push_back(static_cast<uint8_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void NandSeeds(const Corpus& corpus) {
    corpus.Seed("NandInfoFuzzer", "no_damage", Bytes{});
    Bytes b;
    Damage(b, FlashItem::BootPage, true, 0, 520, {0x01});
    corpus.Seed("NandInfoFuzzer", "boot_config_one_bit", b);
    b.clear();
    Damage(b, FlashItem::SlotRecord, false, 0, 9, Text("2nd"));
    corpus.Seed("NandInfoFuzzer", "slot_record_names_2nd", b);
    b.clear();
    Damage(b, FlashItem::Checksum1st, true, 0, 0, {0xFF, 0x00, 0x10});
    Damage(b, FlashItem::OsSlot1st, true, 3, nand::kCodeColumn, {0x04});
    corpus.Seed("NandInfoFuzzer", "checksum_and_code_bits", b);
    b.clear();
    Damage(b, FlashItem::BootLoader, false, 0, nand::kBadBlockColumn, {0x00});
    Damage(b, FlashItem::OsSlot1st, true, 0, 72, {0x10, 0x20});
    corpus.Seed("NandInfoFuzzer", "bad_mark_and_image_header", b);
}

} // namespace

// --- Signature blocks ------------------------------------------------------------

// Signed packages as small as they come, and the device's files.
void SignatureSeeds(const Corpus& corpus) {
    fwpack::PackageInput input;
    input.appFiles["a.txt"] = Text("a");
    const Bytes data = fwpack::BuildPackage(input);
    const std::string target = "SignatureBlockFuzzer";
    corpus.Seed(target, "signed_by_the_trusted_key",
                qxtest::SignedWith(data, {qxtest::TestSeed(1)}));
    corpus.Seed(target, "signed_by_two_keys",
                qxtest::SignedWith(data, {qxtest::TestSeed(2), qxtest::TestSeed(1)}, 3));
    corpus.Seed(target, "keys_file",
                qxtest::KeysFileOf({{qxtest::TestSeed(1), KeyState::Trusted},
                                    {qxtest::TestSeed(2), KeyState::Revoked}}));
    corpus.Seed(target, "security_version", Text("18446744073709551615\n"));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_FOLDER\n");
        return 2;
    }
    const Corpus corpus(argv[1]);
    PackageSeeds(corpus);
    ZipSeeds(corpus);
    BitmapSeeds(corpus);
    TextSeeds(corpus);
    ConfigSeeds(corpus);
    NandSeeds(corpus);
    SignatureSeeds(corpus);
    return 0;
}
