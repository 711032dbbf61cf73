// Memory exhaustion inside the reader is a status, never a crash: every
// allocation an operation makes is failed in turn.
#include <gtest/gtest.h>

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

namespace {

// Allocations left before operator new fails on this thread; -1: never.
thread_local long g_allocationsBeforeFailure = -1;
thread_local bool g_allocationFailed = false;

void* Allocate(std::size_t size) {
    if (g_allocationsBeforeFailure == 0) {
        g_allocationFailed = true;
        throw std::bad_alloc();
    }
    if (g_allocationsBeforeFailure > 0) {
        --g_allocationsBeforeFailure;
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

} // namespace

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

// Runs `operation` on what `prepare` made, with its first, second, ...
// allocation failing, until it runs through without a failure; each result
// of a failed run must be one of `allowed`, and `check` must hold after it.
template <typename Prepare, typename Operation, typename Check>
void FailEachAllocation(Prepare prepare, Operation operation, Check check,
                        const std::set<ZipStatus>& allowed) {
    for (long failAt = 0; failAt < 10000; ++failAt) {
        auto prepared = prepare();
        g_allocationFailed = false;
        g_allocationsBeforeFailure = failAt;
        const ZipStatus status = operation(prepared);
        g_allocationsBeforeFailure = -1;
        check(prepared);
        if (!g_allocationFailed) {
            EXPECT_EQ(status, ZipStatus::Ok);
            return;
        }
        EXPECT_TRUE(allowed.count(status))
            << "allocation " << failAt << " gave 0x" << std::hex << static_cast<uint32_t>(status);
    }
    ADD_FAILURE() << "the operation never completed";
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
    FailEachAllocation([] { return 0; },
                       [&](int) {
                           ZipArchive* archive = ZipArchive::OpenFromMemory(
                               zip.data(), static_cast<uint32_t>(zip.size()), nullptr);
                           const bool opened = archive != nullptr;
                           ZipArchive::Close(archive);
                           return opened ? ZipStatus::Ok : ZipStatus::BadArguments;
                       },
                       [](int) {}, {ZipStatus::BadArguments});
}

struct ExhaustionCase {
    const char* test;
    std::function<ZipStatus(ZipArchive*)> operation;
    std::set<ZipStatus> allowed;
};

const ExhaustionCase kCases[] = {
    {"GetEntry",
     [](ZipArchive* a) {
         ZipEntry r;
         return ZipArchive::GetEntry(a, 1, &r);
     },
     {ZipStatus::InflateFailed}},
    {"FindEntry",
     [](ZipArchive* a) {
         ZipEntry r;
         return ZipArchive::FindEntry(a, u"DIR/TIMED.TXT", true, nullptr, &r);
     },
     {ZipStatus::InflateFailed}},
    {"SetBaseDirectory",
     [](ZipArchive* a) { return ZipArchive::SetBaseDirectory(a, u"\\NAND Flash\\base"); },
     {ZipStatus::CannotOpen}},
    {"ExtractToMemory",
     [](ZipArchive* a) {
         static uint8_t buffer[40000]; // no allocation of the test's own
         return ZipArchive::ExtractToMemory(a, 0, buffer, sizeof(buffer));
     },
     {ZipStatus::InflateFailed}},
    {"ExtractToFile",
     [](ZipArchive* a) { return ZipArchive::ExtractToFile(a, 0, u"\\NAND Flash\\x\\secret.bin"); },
     // While the record is built (as GetEntry), or while the output is prepared.
     {ZipStatus::InflateFailed, ZipStatus::CannotOpen}},
};

class ZipMemoryExhaustionOf : public testing::TestWithParam<ExhaustionCase> {};

TEST_P(ZipMemoryExhaustionOf, IsAStatusAndTheHandleStaysUsable) {
    qxtest::TestDevice device;
    const std::vector<uint8_t> zip = fwpack::BuildZip(Entries());
    FailEachAllocation(
        // A fresh handle each time, so that no cached record hides an allocation.
        [&] { return std::make_shared<OpenZip>(zip); },
        [&](const std::shared_ptr<OpenZip>& open) { return GetParam().operation(open->get()); },
        [](const std::shared_ptr<OpenZip>& open) {
            ZipEntry record;
            EXPECT_EQ(ZipArchive::GetEntry(open->get(), 1, &record), ZipStatus::Ok);
            EXPECT_EQ(ExtractInPieces(open->get(), 0, 0x4000).status, ZipStatus::Ok);
        },
        GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(Zip, ZipMemoryExhaustionOf, testing::ValuesIn(kCases), qxtest::CaseName());

} // namespace
