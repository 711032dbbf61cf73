// The simulated chip's content: in memory, or an image file the back end maps,
// opened and made by the same steps on every back end.
#include "platform/sim/NandImageStore.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/NandGeometry.h"
#include "platform/sim/OutputFile.h"

namespace platform::sim {

namespace {

using namespace nand_geometry;

// Blocks are allocated at first use, so a test touching a few blocks needs 135168 bytes for each
// instead of about 138 MB for the chip.
class MemoryImageStore final : public NandImageStore {
public:
    MemoryImageStore() : blocks_(kBlocks) {}

    // The block number must be below kBlocks, as it is not checked. The pointer stays valid for
    // the store's life because the vector never changes size.
    uint8_t* Block(uint32_t block) override {
        auto& slot = blocks_[block];
        if (!slot) {
            slot = std::make_unique<uint8_t[]>(kBlockBytes);
            // Erased flash reads as all ones, so an untouched block looks erased.
            std::memset(slot.get(), 0xFF, kBlockBytes);
        }
        return slot.get();
    }
    void Flush() override {}

private:
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

// Call this straight after the failing step, as it adds the text of the last image file error.
std::string SystemError(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + LastImageFileError();
}

// An existing image must be a regular file of exactly the chip's size.
ErrorOr<void> CheckExisting(ImageFile& file, uint64_t size, const std::filesystem::path& image) {
    uint64_t actual = 0;
    bool regular = false;
    if (!file.Examine(actual, regular)) {
        return Error(SystemError("cannot examine the NAND image", image));
    }
    if (!regular || actual != size) {
        return Error("NAND image " + image.string() + " has " + std::to_string(actual) +
                     " bytes; a raw image of this chip has " + std::to_string(size) +
                     " (1024 blocks of 64 pages of 2112 bytes)");
    }
    return {};
}

ErrorOr<void> Reserve(ImageFile& file, uint64_t size, const std::filesystem::path& image) {
    switch (file.Reserve(size)) {
    case ImageFile::Reserved::Yes:
        return {};
    case ImageFile::Reserved::NoSpace:
        return Error("no space for the NAND image (needs " + std::to_string(size / 1000000) +
                     " MB)");
    case ImageFile::Reserved::Failed:
        break;
    }
    return Error(SystemError("cannot write", image));
}

ErrorOr<std::unique_ptr<NandImageStore>> Map(std::unique_ptr<ImageFile> file, uint64_t size,
                                             ImageMapping mapping,
                                             const std::filesystem::path& image) {
    std::unique_ptr<NandImageStore> store = MapImageFile(std::move(file), size, mapping);
    if (store == nullptr) {
        return Error(SystemError("cannot map the NAND image", image));
    }
    return store;
}

// A new image, made erased beside its place through the one helper for every
// output file and renamed into place only when whole.
ErrorOr<std::unique_ptr<NandImageStore>>
CreateImageFile(const std::filesystem::path& image, uint64_t size,
                const std::function<void(NandImageStore&)>& initialiseNew) {
    ErrorOr<std::unique_ptr<platform::OutputFile>> output = platform::OutputFile::Create(image);
    if (!output) {
        return output.Error();
    }
    bool missing = false;
    std::unique_ptr<ImageFile> file =
        OpenImageFile(output.Value()->TemporaryPath(), ImageAccess::ReadWrite, missing);
    if (file == nullptr) {
        return Error(SystemError("cannot create the NAND image", image));
    }
    if (const ErrorOr<void> reserved = Reserve(*file, size, image); !reserved) {
        return reserved.Error();
    }
    ErrorOr<std::unique_ptr<NandImageStore>> store =
        Map(std::move(file), size, ImageMapping::Shared, image);
    if (!store) {
        return store;
    }
    for (uint32_t block = 0; block < size / kBlockBytes; ++block) {
        std::memset(store.Value()->Block(block), 0xFF, kBlockBytes);
    }
    if (initialiseNew) {
        initialiseNew(*store.Value());
    }
    store.Value()->Flush();
    if (const ErrorOr<void> committed = output.Value()->Commit(); !committed) {
        return committed.Error();
    }
    return store;
}

} // namespace

std::unique_ptr<NandImageStore> MakeMemoryImageStore() {
    return std::make_unique<MemoryImageStore>();
}

ErrorOr<std::unique_ptr<NandImageStore>>
OpenImageFileStore(const std::filesystem::path& image, uint64_t size,
                   const std::function<void(NandImageStore&)>& initialiseNew) {
    bool missing = false;
    std::unique_ptr<ImageFile> file = OpenImageFile(image, ImageAccess::ReadWrite, missing);
    if (file == nullptr) {
        if (!missing) {
            return Error(SystemError("cannot open the NAND image", image));
        }
        return CreateImageFile(image, size, initialiseNew);
    }
    if (const ErrorOr<void> checked = CheckExisting(*file, size, image); !checked) {
        return checked.Error();
    }
    if (const ErrorOr<void> reserved = Reserve(*file, size, image); !reserved) {
        return reserved.Error();
    }
    return Map(std::move(file), size, ImageMapping::Shared, image);
}

ErrorOr<std::unique_ptr<NandImageStore>> OpenImageFileReadOnly(const std::filesystem::path& image,
                                                               uint64_t size) {
    bool missing = false;
    std::unique_ptr<ImageFile> file = OpenImageFile(image, ImageAccess::ReadOnly, missing);
    if (file == nullptr) {
        return Error(SystemError("cannot open the NAND image", image));
    }
    if (const ErrorOr<void> checked = CheckExisting(*file, size, image); !checked) {
        return checked.Error();
    }
    return Map(std::move(file), size, ImageMapping::Private, image);
}

} // namespace platform::sim
