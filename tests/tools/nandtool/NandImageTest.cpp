// What nandtool says of a page the driver cannot read.
#include <gtest/gtest.h>

#include <string>

#include "nand/RawPageCheck.h"
#include "tests/support/TestNames.h"
#include "tools/nandtool/NandImage.h"

namespace {

using nand::ChunkState;

struct DescriptionCase {
    const char* name;
    ChunkState states[nand::kChunksPerSector];
    std::string expected;
};

// Only what fails the read is named: a stored code off by one bit leaves its
// chunk readable, as the driver reads it.
const DescriptionCase kDescriptionCases[] = {
    {"Readable", {ChunkState::Clean, ChunkState::Corrected, ChunkState::CodeError}, ""},
    {"OneUncorrectableChunk",
     {ChunkState::CodeError, ChunkState::Clean, ChunkState::Clean, ChunkState::Uncorrectable},
     "chunk 3 uncorrectable"},
    {"TwoUncorrectableChunks",
     {ChunkState::Uncorrectable, ChunkState::CodeError, ChunkState::Uncorrectable},
     "chunk 0 uncorrectable, chunk 2 uncorrectable"},
};

class DescribeUnreadableTest : public testing::TestWithParam<DescriptionCase> {};

TEST_P(DescribeUnreadableTest, NamesTheChunksThatFailTheRead) {
    const DescriptionCase& c = GetParam();
    nand::PageCheck check;
    for (uint32_t k = 0; k < nand::kChunksPerSector; ++k) {
        check.chunks[k].state = c.states[k];
    }
    EXPECT_EQ(nandtool::DescribeUnreadable(check), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DescribeUnreadableTest, testing::ValuesIn(kDescriptionCases),
                         qxtest::CaseName());

} // namespace
