#include "platform/sim/NandImageStore.h"

#include <cstring>
#include <vector>

#include "platform/sim/NandGeometry.h"

namespace platform::sim {

namespace {

using namespace nand_geometry;

class MemoryImageStore final : public NandImageStore {
public:
    MemoryImageStore() : blocks_(kBlocks) {}

    uint8_t* Block(uint32_t block) override {
        auto& slot = blocks_[block];
        if (!slot) {
            slot = std::make_unique<uint8_t[]>(kBlockBytes);
            std::memset(slot.get(), 0xFF, kBlockBytes);
        }
        return slot.get();
    }
    void Flush() override {}

private:
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

} // namespace

std::unique_ptr<NandImageStore> MakeMemoryImageStore() {
    return std::make_unique<MemoryImageStore>();
}

} // namespace platform::sim
