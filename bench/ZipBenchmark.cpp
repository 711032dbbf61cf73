// Memory extraction of a large deflated entry in the OS step's 0x4000-byte
// pieces, beside plain zlib inflating the same compressed bytes into 16 KiB
// pieces. The reader also checks the entry's CRC-32; the plain loop does not.
// Besides one benchmark each, a paired one runs the three in turn in every
// iteration, so that their ratio does not depend on how busy the machine was
// while each ran.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <ctime>
#include <vector>

#include "archive/ZipArchive.h"
#include "bench/common/Workloads.h"
#include "tools/fwpack/lib/ZipBuilder.h"

namespace {

constexpr size_t kEntrySize = bench::kZipEntrySize;
constexpr uint32_t kPieceSize = bench::kZipPieceSize;
using Fixture = bench::ZipWorkload;

const Fixture& TheFixture() {
    return bench::TheZipWorkload();
}

// The whole entry through the reader, piece by piece.
bool ExtractOnce(ZipArchive* archive, std::vector<uint8_t>& piece) {
    ZipStatus status;
    do {
        status = ZipArchive::ExtractToMemory(archive, 0, piece.data(), kPieceSize);
        benchmark::DoNotOptimize(piece.data());
    } while (status == ZipStatus::More);
    return status == ZipStatus::Ok;
}

// Raw inflate of the entry's compressed bytes into 16 KiB pieces, with or
// without the CRC-32 over what it delivers.
bool InflateOnce(const Fixture& fixture, std::vector<uint8_t>& piece, bool withCrc) {
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = const_cast<Bytef*>(fixture.zip.data() + fixture.span.offset);
    stream.avail_in = static_cast<uInt>(fixture.span.size);
    uLong crc = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = piece.data();
        stream.avail_out = kPieceSize;
        rc = inflate(&stream, Z_NO_FLUSH);
        if (withCrc) {
            crc = crc32(crc, piece.data(), kPieceSize - stream.avail_out);
        }
        benchmark::DoNotOptimize(piece.data());
    }
    benchmark::DoNotOptimize(crc);
    const bool complete = rc == Z_STREAM_END && stream.total_out == kEntrySize;
    inflateEnd(&stream);
    return complete;
}

ZipArchivePtr OpenFixture(const Fixture& fixture) {
    return ZipArchivePtr(ZipArchive::OpenFromMemory(
        fixture.zip.data(), static_cast<uint32_t>(fixture.zip.size()), nullptr));
}

void SetEntryBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kEntrySize));
}

void BM_ZipExtractToMemory(benchmark::State& state) {
    std::vector<uint8_t> piece(kPieceSize);
    ZipArchivePtr archive = OpenFixture(TheFixture());
    for (auto _ : state) {
        if (!ExtractOnce(archive.get(), piece)) {
            state.SkipWithError("extraction failed");
            break;
        }
    }
    SetEntryBytes(state);
}
BENCHMARK(BM_ZipExtractToMemory)->Unit(benchmark::kMillisecond);

void PlainInflate(benchmark::State& state, bool withCrc) {
    const Fixture& fixture = TheFixture();
    std::vector<uint8_t> piece(kPieceSize);
    for (auto _ : state) {
        if (!InflateOnce(fixture, piece, withCrc)) {
            state.SkipWithError("inflate failed");
            break;
        }
    }
    SetEntryBytes(state);
}

void BM_PlainZlibInflate(benchmark::State& state) {
    PlainInflate(state, false);
}
BENCHMARK(BM_PlainZlibInflate)->Unit(benchmark::kMillisecond);

// What the CRC check costs by itself: plain inflating plus zlib's crc32.
void BM_PlainZlibInflateWithCrc(benchmark::State& state) {
    PlainInflate(state, true);
}
BENCHMARK(BM_PlainZlibInflateWithCrc)->Unit(benchmark::kMillisecond);

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The reader, plain inflate and inflate with crc32 in turn, each iteration:
// CPU seconds of each as averages per iteration.
void BM_ZipExtractPaired(benchmark::State& state) {
    const Fixture& fixture = TheFixture();
    std::vector<uint8_t> piece(kPieceSize);
    ZipArchivePtr archive = OpenFixture(fixture);
    double spent[3] = {};
    for (auto _ : state) {
        bool sound = true;
        for (int which = 0; which < 3; ++which) {
            const double start = ThreadSeconds();
            sound = sound && (which == 0 ? ExtractOnce(archive.get(), piece)
                                         : InflateOnce(fixture, piece, which == 2));
            spent[which] += ThreadSeconds() - start;
        }
        if (!sound) {
            state.SkipWithError("extraction or inflate failed");
            break;
        }
    }
    using benchmark::Counter;
    state.counters["extract_seconds"] = Counter(spent[0], Counter::kAvgIterations);
    state.counters["inflate_seconds"] = Counter(spent[1], Counter::kAvgIterations);
    state.counters["inflate_crc_seconds"] = Counter(spent[2], Counter::kAvgIterations);
    state.counters["entry_bytes"] = static_cast<double>(kEntrySize);
}
BENCHMARK(BM_ZipExtractPaired)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
