// Memory exhaustion inside the reader is a status, never a crash: every
// allocation an operation makes is failed in turn, those of minizip and zlib
// included. This program links both statically with -Wl,--wrap=malloc (see
// tests/CMakeLists.txt), so their malloc calls come to __wrap_malloc here; the
// reader's own allocations come through operator new.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "archive/ZipArchive.h"
#include "tests/archive/ZipTestSupport.h"
#include "tests/support/TestDevice.h"
#include "tests/support/TestNames.h"

// The linker's names for the wrapped malloc and the real one.
extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __wrap_malloc(std::size_t size);

namespace {

// Allocations left before every further one fails on this thread; -1: never.
thread_local long g_allocationsBeforeFailure = -1;
// Which kinds of allocation were failed since the counter was last armed.
thread_local bool g_failedNew = false;
thread_local bool g_failedMalloc = false;

bool FailThisAllocation() {
    if (g_allocationsBeforeFailure == 0) {
        return true;
    }
    if (g_allocationsBeforeFailure > 0) {
        --g_allocationsBeforeFailure;
    }
    return false;
}

void* Allocate(std::size_t size) {
    if (FailThisAllocation()) {
        g_failedNew = true;
        throw std::bad_alloc();
    }
    if (void* p = __real_malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
    if (FailThisAllocation()) {
        g_failedMalloc = true;
        errno = ENOMEM;
        return nullptr;
    }
    return __real_malloc(size);
}

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
// The non-throwing forms too, so that every allocation and its release meet
// the same allocator (the loaders use new (std::nothrow)).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace ziptest;

// How many of the runs had an allocation of each kind failed.
struct Injected {
    int newFailures = 0;
    int mallocFailures = 0;
};

// Runs `operation` on what `prepare` made, with its first, second, ...
// allocation failing (and every one after it), until it runs through without a
// failure; each result of a failed run must be one of `allowed`, and `check`
// must hold after it.
template <typename Prepare, typename Operation, typename Check>
Injected FailEachAllocation(Prepare prepare, Operation operation, Check check,
                            const std::set<ZipStatus>& allowed) {
    Injected injected;
    for (long failAt = 0; failAt < 10000; ++failAt) {
        auto prepared = prepare();
        g_failedNew = false;
        g_failedMalloc = false;
        g_allocationsBeforeFailure = failAt;
        const ZipStatus status = operation(prepared);
        g_allocationsBeforeFailure = -1;
        check(prepared);
        injected.newFailures += g_failedNew ? 1 : 0;
        injected.mallocFailures += g_failedMalloc ? 1 : 0;
        if (!g_failedNew && !g_failedMalloc) {
            EXPECT_EQ(status, ZipStatus::Ok);
            return injected;
        }
        EXPECT_TRUE(allowed.count(status))
            << "allocation " << failAt << " gave 0x" << std::hex << static_cast<uint32_t>(status);
    }
    ADD_FAILURE() << "the operation never completed";
    return injected;
}

std::vector<fwpack::ZipInput> Entries() {
    fwpack::ZipInput encrypted;
    encrypted.name = "dir/secret.bin";
    encrypted.data = PatternData(40000);
    encrypted.encrypt = true;
    fwpack::ZipInput timed = Entry("dir/timed.txt", "timed");
    timed.localExtra = fwpack::ExtraBlock(0xCAFE, 3000);
    return {encrypted, timed};
}

TEST(ZipMemoryExhaustion, OpeningGivesNullOrAHandle) {
    const std::vector<uint8_t> zip = fwpack::BuildZip(Entries());
    const Injected injected =
        FailEachAllocation([] { return 0; },
                           [&](int) {
                               ZipArchive* archive = ZipArchive::OpenFromMemory(
                                   zip.data(), static_cast<uint32_t>(zip.size()), nullptr);
                               const bool opened = archive != nullptr;
                               static_cast<void>(ZipArchive::Close(archive));
                               return opened ? ZipStatus::Ok : ZipStatus::BadArguments;
                           },
                           [](int) {}, {ZipStatus::BadArguments});
    // minizip allocates its handle with malloc.
    EXPECT_GT(injected.newFailures, 0);
    EXPECT_GT(injected.mallocFailures, 0);
}

// Whether an operation reaches an allocation of minizip or zlib (an entry
// opened, raw to check its local header or for reading; an inflate stream).
enum class Libraries { Allocate, DoNotAllocate };

struct ExhaustionCase {
    const char* test;
    std::function<ZipStatus(ZipArchive*)> operation;
    std::set<ZipStatus> allowed;
    Libraries libraries;
};

const ExhaustionCase kCases[] = {
    {"GetEntry",
     [](ZipArchive* a) {
         ZipEntry r;
         return ZipArchive::GetEntry(a, 1, &r);
     },
     {ZipStatus::InflateFailed},
     Libraries::Allocate},
    {"FindEntry",
     [](ZipArchive* a) {
         ZipEntry r;
         return ZipArchive::FindEntry(a, u"DIR/TIMED.TXT", true, nullptr, &r);
     },
     {ZipStatus::InflateFailed},
     Libraries::Allocate},
    {"SetBaseDirectory",
     [](ZipArchive* a) { return ZipArchive::SetBaseDirectory(a, u"\\NAND Flash\\base"); },
     {ZipStatus::CannotOpen},
     Libraries::DoNotAllocate},
    {"ExtractToMemory",
     [](ZipArchive* a) {
         static uint8_t buffer[40000]; // no allocation of the test's own
         return ZipArchive::ExtractToMemory(a, 0, buffer, sizeof(buffer));
     },
     {ZipStatus::InflateFailed},
     Libraries::Allocate},
    {"ExtractToFile",
     [](ZipArchive* a) { return ZipArchive::ExtractToFile(a, 0, u"\\NAND Flash\\x\\secret.bin"); },
     // While the record is built (as GetEntry), or while the output is prepared.
     {ZipStatus::InflateFailed, ZipStatus::CannotOpen},
     Libraries::Allocate},
};

class ZipMemoryExhaustionOf : public testing::TestWithParam<ExhaustionCase> {};

TEST_P(ZipMemoryExhaustionOf, IsAStatusAndTheHandleStaysUsable) {
    qxtest::TestDevice device;
    const std::vector<uint8_t> zip = fwpack::BuildZip(Entries());
    const Injected injected = FailEachAllocation(
        // A fresh handle each time, so that no cached record hides an allocation.
        [&] { return std::make_shared<OpenZip>(zip); },
        [&](const std::shared_ptr<OpenZip>& open) { return GetParam().operation(open->get()); },
        [](const std::shared_ptr<OpenZip>& open) {
            ZipEntry record;
            EXPECT_EQ(ZipArchive::GetEntry(open->get(), 1, &record), ZipStatus::Ok);
            EXPECT_EQ(ExtractInPieces(open->get(), 0, 0x4000).status, ZipStatus::Ok);
        },
        GetParam().allowed);
    EXPECT_GT(injected.newFailures, 0);
    if (GetParam().libraries == Libraries::Allocate) {
        EXPECT_GT(injected.mallocFailures, 0) << "no allocation of minizip or zlib was failed";
    }
}

INSTANTIATE_TEST_SUITE_P(Zip, ZipMemoryExhaustionOf, testing::ValuesIn(kCases), qxtest::CaseName());

} // namespace
