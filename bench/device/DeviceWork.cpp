// The device's work, one operation a run, for counting its instructions from
// outside (scripts/bench-arm.sh runs it under qemu-arm with the counting
// plugin of tools/insncount): the chunk code, the extraction of the 18 MiB zip
// entry (deflated or stored), the whole 18 MiB OS upgrade (from fwpack's
// package, from a package around an OS archive another zip writer made of the
// same image, which nk-image writes out, or from a package given whole, such
// as the signed one signed-package writes, on a device with a keys file), the
// signature check of the header check, the SHA-256 of a package's parts, and
// the device's NAND window moving runs of bytes (the loops of
// platform::MemoryMappedNandPort over a plain memory word standing in for the
// data register; the upgrade runs on the simulated chip, whose runs stand for
// these loops). --setup-only does everything but the operation itself, so that
// the difference of two counts is the operation's.
//
//   device-work ecc [--chunks N] [--offset K] | extract [--stored]
//               | upgrade [--os-zip FILE | --package FILE [--keys FILE]]
//               | nk-image --out FILE | signed-package --out FILE --keys-out FILE
//               | signature-check --package FILE --keys FILE | sha256 --bytes N
//               | port-read | port-write [--chunks N]
//               [--setup-only] [--maps FILE]
//
// It prints what it did as "key value" lines; --maps copies the process's
// memory map at the end (for naming the functions of a profile). A package it
// signs is signed with a fixed key of its own, so that every count checks the
// same signature (Ed25519's verification takes a number of steps that depends
// on it); no device but the counted one trusts that key.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/ZipArchive.h"
#include "bench/common/FlashTime.h"
#include "bench/common/Workloads.h"
#include "nand/NandEcc.h"
#include "package/PackageSignature.h"
#include "package/PackageTrust.h"
#include "package/UpgradeSteps.h"
#include "platform/NandPort.h"
#include "platform/sim/DebugLines.h"
#include "platform/sim/DeviceClock.h"
#include "platform/sim/InstalledNand.h"
#include "platform/sim/SimulatedNand.h"
#include "tools/fwpack/lib/PackageSigner.h"
#include "tools/fwpack/lib/SigningKeys.h"

namespace {

struct Options {
    std::string command;
    uint32_t chunks = 1000;
    uint32_t offset = 0;
    bool stored = false;
    std::string osZip;
    std::string package;
    std::string keys;
    std::string out;
    std::string keysOut;
    uint32_t bytes = 0;
    bool setupOnly = false;
    std::string maps;
};

int Usage(const char* why) {
    if (why != nullptr) {
        std::cerr << "device-work: " << why << "\n";
    }
    std::cerr
        << "usage: device-work ecc [--chunks N] [--offset K] | extract [--stored]\n"
           "                   | upgrade [--os-zip FILE | --package FILE [--keys FILE]]\n"
           "                   | nk-image --out FILE | signed-package --out FILE --keys-out FILE\n"
           "                   | signature-check --package FILE --keys FILE | sha256 --bytes N\n"
           "                   | port-read | port-write [--chunks N]\n"
           "                   [--setup-only] [--maps FILE]\n";
    return 2;
}

bool ParseNumber(const char* text, uint32_t& value) {
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || parsed > 100000000ul) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

// 64 chunks of random bytes, coded over and over: `chunks` (a multiple of 64)
// codes in all, in a loop that adds little beside the call.
int RunEcc(const Options& options) {
    constexpr uint32_t kChunks = 64;
    std::vector<uint8_t> buffer(kChunks * kNandEccChunkSize + 16);
    uint32_t state = 1;
    for (auto& b : buffer) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    const uint8_t* data = buffer.data() + options.offset;
    const uint8_t* end = data + kChunks * kNandEccChunkSize;
    uint8_t code[3] = {};
    const uint32_t rounds = options.setupOnly ? 0 : (options.chunks + kChunks - 1) / kChunks;
    for (uint32_t round = 0; round < rounds; ++round) {
        for (const uint8_t* chunk = data; chunk != end; chunk += kNandEccChunkSize) {
            NandEcc_Compute(code, chunk);
        }
    }
    std::cout << "chunks " << rounds * kChunks << "\ncode " << int{code[0]} << "\n";
    return 0;
}

// `chunks` runs of 512 bytes through the window in 32-bit accesses, from or
// into a word-aligned buffer, as the driver moves a chunk.
int RunPort(const Options& options, bool read) {
    alignas(4) static volatile uint8_t window[0x20] = {};
    platform::MemoryMappedNandPort port(window);
    alignas(4) static uint8_t chunk[kNandEccChunkSize] = {};
    const uint32_t runs = options.setupOnly ? 0 : options.chunks;
    for (uint32_t run = 0; run < runs; ++run) {
        if (read) {
            port.ReadData(chunk, sizeof chunk, platform::DataWidth::Bits32);
        } else {
            port.WriteData(chunk, sizeof chunk, platform::DataWidth::Bits32);
        }
    }
    std::cout << "bytes " << uint64_t{runs} * sizeof chunk << "\n";
    return 0;
}

// The whole entry through the reader in the OS step's pieces.
int RunExtract(const Options& options) {
    const bench::ZipWorkload& workload =
        options.stored ? bench::TheStoredZipWorkload() : bench::TheZipWorkload();
    ZipArchivePtr archive(ZipArchive::OpenFromMemory(
        workload.zip.data(), static_cast<uint32_t>(workload.zip.size()), nullptr));
    if (!archive) {
        std::cerr << "device-work: the archive does not open\n";
        return 1;
    }
    std::vector<uint8_t> piece(bench::kZipPieceSize);
    size_t extracted = 0;
    if (!options.setupOnly) {
        ZipStatus status;
        do {
            status =
                ZipArchive::ExtractToMemory(archive.get(), 0, piece.data(), bench::kZipPieceSize);
            extracted += bench::kZipPieceSize;
        } while (status == ZipStatus::More);
        if (status != ZipStatus::Ok) {
            std::cerr << "device-work: the extraction failed\n";
            return 1;
        }
        extracted = bench::kZipEntrySize;
    }
    std::cout << "bytes " << extracted << "\ncompressed " << workload.span.size << "\n";
    return 0;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.good() || in.eof();
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
        std::cerr << "device-work: cannot write " << path << "\n";
    }
    return static_cast<bool>(out);
}

// The NK image of the upgrade, for another zip writer to pack.
int WriteNkImage(const Options& options) {
    const std::vector<uint8_t> image = bench::MakeNkImage();
    return WriteFile(options.out, image.data(), image.size()) ? 0 : 1;
}

// The fixed key of the counts (see the top of this file).
SigningSeed CountKeySeed() {
    SigningSeed seed{};
    for (size_t i = 0; i < seed.size(); ++i) {
        seed[i] = static_cast<uint8_t>(0xC0 + 7 * i);
    }
    return seed;
}

// fwpack's package of the NK image signed as `fwpack sign` signs it (security
// version 1), and the keys file of a device that trusts its key. The key's
// files are written beside the package.
int WriteSignedPackage(const Options& options) {
    const SigningSeed seed = CountKeySeed();
    const std::string privateKey = options.out + ".key.pem";
    fwpack::SigningOptions signing;
    signing.signers.push_back({fwpack::Signer::Kind::KeyFile, privateKey, {}, {}});
    signing.securityVersion = 1;
    std::vector<std::string> warnings;
    try {
        fwpack::WriteKeyPair(privateKey, options.out + ".pub.pem", seed);
        const fwpack::SignedPackage package = fwpack::SignPackage(
            bench::MakeNkPackage(bench::MakeNkImage()), signing, std::nullopt, warnings);
        const std::string keys = TrustedKeyLine(PublicKeyOfSeed(seed), KeyState::Trusted);
        return WriteFile(options.out, package.bytes.data(), package.bytes.size()) &&
                       WriteFile(options.keysOut, keys.data(), keys.size())
                   ? 0
                   : 1;
    } catch (const std::exception& e) {
        std::cerr << "device-work: " << e.what() << "\n";
        return 1;
    }
}

// The package and keys file an operation puts on its device.
struct GivenPackage {
    std::vector<uint8_t> package;
    std::string keys;
};

bool ReadGivenPackage(const Options& options, GivenPackage& given) {
    std::vector<uint8_t> keys;
    if (!ReadFile(options.package, given.package) || given.package.size() < PackageHeader::kSize) {
        std::cerr << "device-work: cannot read the package " << options.package << "\n";
        return false;
    }
    if (!options.keys.empty() && (!ReadFile(options.keys, keys) || keys.empty())) {
        std::cerr << "device-work: cannot read the keys file " << options.keys << "\n";
        return false;
    }
    given.keys.assign(keys.begin(), keys.end());
    return true;
}

std::unique_ptr<bench::UpgradeDevice> MakeDevice(const Options& options) {
    if (!options.package.empty()) {
        GivenPackage given;
        if (!ReadGivenPackage(options, given)) {
            return nullptr;
        }
        return std::make_unique<bench::UpgradeDevice>(std::move(given.package), given.keys);
    }
    std::vector<uint8_t> osArchive;
    if (!options.osZip.empty() && (!ReadFile(options.osZip, osArchive) || osArchive.empty())) {
        std::cerr << "device-work: cannot read " << options.osZip << "\n";
        return nullptr;
    }
    return std::make_unique<bench::UpgradeDevice>(osArchive);
}

// The controller's header check and the worker's steps on a fresh chip. A
// device with a keys file must have checked the package's signature.
int RunUpgrade(const Options& options) {
    platform::sim::SetDebugToStderr(false);
    platform::sim::SetTimeScale(1000.0);
    const std::unique_ptr<bench::UpgradeDevice> device = MakeDevice(options);
    if (!device) {
        return 1;
    }
    bench::InstallFreshChip();
    bench::StepContext context;
    if (!options.setupOnly) {
        const int32_t result = CheckPackageHeader(context) == 1 ? RunUpgradeSteps(context) : 0;
        if (result != 1 || context.Failed() || !bench::ImageInFirstSlot(device->image)) {
            std::cerr << "device-work: the upgrade failed or left other data in the slot\n";
            return 1;
        }
        if (context.trust.enforced != !options.keys.empty()) {
            std::cerr << "device-work: the signature was "
                      << (context.trust.enforced ? "checked" : "not checked") << "\n";
            return 1;
        }
    }
    const auto& counters = platform::sim::InstalledSimulatedNand()->Counters();
    std::cout << "pages " << (options.setupOnly ? 0 : bench::kNkPages) << "\nprograms "
              << counters.pagePrograms << "\nreads " << counters.pageReads << "\nerases "
              << counters.blockErases << "\nbytes_read " << counters.bytesRead << "\nbytes_written "
              << counters.bytesWritten << "\nbus_bytes "
              << counters.bytesRead + counters.bytesWritten << "\nflash_seconds "
              << bench::FlashSeconds(counters) << "\npackage_bytes " << device->package.size()
              << "\nos_archive_offset " << device->header.FlashArchiveOffset()
              << "\nos_archive_bytes " << device->header.FlashArchiveSize() << "\npackage_file "
              << device->PackageFile().string() << "\n";
    platform::sim::RemoveSimulatedNand();
    return 0;
}

// The header check's signature check on its own, as the device makes it once
// a run: the keys file and the stored security version read, the footer and
// the block read from the package and parsed, the signature verified, the
// header's hash compared.
int RunSignatureCheck(const Options& options) {
    platform::sim::SetDebugToStderr(false);
    GivenPackage given;
    if (!ReadGivenPackage(options, given)) {
        return 1;
    }
    const bench::UpgradeDevice device(std::move(given.package), given.keys);
    bench::StepContext context;
    if (!options.setupOnly &&
        (!CheckPackageTrust(context, device.header) || !context.trust.enforced)) {
        std::cerr << "device-work: the package's signature was not accepted\n";
        return 1;
    }
    std::cout << "checks " << (options.setupOnly ? 0 : 1) << "\n";
    return 0;
}

// The hash the device compares with the manifest, over `bytes` bytes in one piece.
int RunSha256(const Options& options) {
    std::vector<uint8_t> data(options.bytes);
    uint32_t state = 7;
    for (auto& b : data) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    Sha256Digest digest{};
    if (!options.setupOnly) {
        digest = ComputeSha256(data);
    }
    std::cout << "bytes " << (options.setupOnly ? 0 : options.bytes) << "\ndigest "
              << int{digest[0]} << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            Usage(nullptr);
            return 0;
        } else if (arg == "--setup-only") {
            options.setupOnly = true;
        } else if (arg == "--stored") {
            options.stored = true;
        } else if (arg == "--os-zip" && hasValue) {
            options.osZip = argv[++i];
        } else if (arg == "--package" && hasValue) {
            options.package = argv[++i];
        } else if (arg == "--keys" && hasValue) {
            options.keys = argv[++i];
        } else if (arg == "--out" && hasValue) {
            options.out = argv[++i];
        } else if (arg == "--keys-out" && hasValue) {
            options.keysOut = argv[++i];
        } else if (arg == "--chunks" && hasValue) {
            if (!ParseNumber(argv[++i], options.chunks)) {
                return Usage("--chunks takes a count");
            }
        } else if (arg == "--bytes" && hasValue) {
            if (!ParseNumber(argv[++i], options.bytes)) {
                return Usage("--bytes takes a count");
            }
        } else if (arg == "--offset" && hasValue) {
            if (!ParseNumber(argv[++i], options.offset) || options.offset > 15) {
                return Usage("--offset takes 0 to 15");
            }
        } else if (arg == "--maps" && hasValue) {
            options.maps = argv[++i];
        } else if (options.command.empty() && arg[0] != '-') {
            options.command = arg;
        } else {
            return Usage(("unknown argument '" + arg + "'").c_str());
        }
    }
    if (!options.osZip.empty() && !options.package.empty()) {
        return Usage("--os-zip and --package name the same thing");
    }
    if (!options.keys.empty() && options.package.empty()) {
        return Usage("--keys goes with --package");
    }
    int status = 0;
    if (options.command == "ecc") {
        status = RunEcc(options);
    } else if (options.command == "extract") {
        status = RunExtract(options);
    } else if (options.command == "upgrade") {
        status = RunUpgrade(options);
    } else if (options.command == "nk-image") {
        if (options.out.empty()) {
            return Usage("nk-image needs --out FILE");
        }
        status = WriteNkImage(options);
    } else if (options.command == "signed-package") {
        if (options.out.empty() || options.keysOut.empty()) {
            return Usage("signed-package needs --out FILE and --keys-out FILE");
        }
        status = WriteSignedPackage(options);
    } else if (options.command == "signature-check") {
        if (options.package.empty() || options.keys.empty()) {
            return Usage("signature-check needs --package FILE and --keys FILE");
        }
        status = RunSignatureCheck(options);
    } else if (options.command == "sha256") {
        status = RunSha256(options);
    } else if (options.command == "port-read" || options.command == "port-write") {
        status = RunPort(options, options.command == "port-read");
    } else {
        return Usage(options.command.empty() ? "which operation?" : "unknown operation");
    }
    if (!options.maps.empty()) {
        std::ifstream maps("/proc/self/maps");
        std::ofstream(options.maps) << maps.rdbuf();
    }
    return status;
}
