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
bool CheckExisting(ImageFile& file, uint64_t size, const std::filesystem::path& image,
                   std::string& error) {
    uint64_t actual = 0;
    bool regular = false;
    if (!file.Examine(actual, regular)) {
        error = SystemError("cannot examine the NAND image", image);
        return false;
    }
    // A wrong size is refused, not corrected: block addresses are computed from the fixed
    // geometry, and a shorter file would end before the last block.
    if (!regular || actual != size) {
        error = "NAND image " + image.string() + " has " + std::to_string(actual) +
                " bytes; a raw image of this chip has " + std::to_string(size) +
                " (1024 blocks of 64 pages of 2112 bytes)";
        return false;
    }
    return true;
}

// Claims the disk space before the file is mapped, because a write through a mapping cannot return
// a disk-full error.
bool Reserve(ImageFile& file, uint64_t size, const std::filesystem::path& image,
             std::string& error) {
    switch (file.Reserve(size)) {
    case ImageFile::Reserved::Yes:
        return true;
    case ImageFile::Reserved::NoSpace:
        // Whole millions of bytes, rounded down: 138412032 gives 138 MB.
        error = "no space for the NAND image (needs " + std::to_string(size / 1000000) + " MB)";
        return false;
    case ImageFile::Reserved::Failed:
        break;
    }
    error = SystemError("cannot write", image);
    return false;
}

// Takes over the file and passes it on to the mapping, so callers keep no handle of their own.
// Null with `error` set on failure.
std::unique_ptr<NandImageStore> Map(std::unique_ptr<ImageFile> file, uint64_t size,
                                    ImageMapping mapping, const std::filesystem::path& image,
                                    std::string& error) {
    std::unique_ptr<NandImageStore> store = MapImageFile(std::move(file), size, mapping);
    if (store == nullptr) {
        error = SystemError("cannot map the NAND image", image);
    }
    return store;
}

// A new image, made erased beside its place through the one helper for every
// output file and renamed into place only when whole.
std::unique_ptr<NandImageStore>
CreateImageFile(const std::filesystem::path& image, uint64_t size,
                const std::function<void(NandImageStore&)>& initialiseNew, std::string& error) {
    // Must outlive the steps below: they work on its temporary file, and each early return leaves
    // before Commit, so the image's own name is not taken by a partial file.
    const std::unique_ptr<platform::OutputFile> output = platform::OutputFile::Create(image, error);
    if (output == nullptr) {
        return nullptr;
    }
    bool missing = false;
    std::unique_ptr<ImageFile> file =
        OpenImageFile(output->TemporaryPath(), ImageAccess::ReadWrite, missing);
    if (file == nullptr) {
        error = SystemError("cannot create the NAND image", image);
        return nullptr;
    }
    if (!Reserve(*file, size, image, error)) {
        return nullptr;
    }
    // Shared, so that what is written through the store reaches the file that Commit puts in
    // place.
    std::unique_ptr<NandImageStore> store =
        Map(std::move(file), size, ImageMapping::Shared, image, error);
    if (store == nullptr) {
        return nullptr;
    }
    // For the chip's full size this runs over 1024 blocks.
    for (uint32_t block = 0; block < size / kBlockBytes; ++block) {
        std::memset(store->Block(block), 0xFF, kBlockBytes);
    }
    // Comes after the erase, which would otherwise wipe what the callback writes, such as
    // bad-block marks.
    if (initialiseNew) {
        initialiseNew(*store);
    }
    // Flushed before the commit, so the content is written out before the file gets its final
    // name.
    store->Flush();
    if (!output->Commit(error)) {
        return nullptr;
    }
    // The mapping was made under the temporary name and goes on serving the renamed file.
    return store;
}

} // namespace

std::unique_ptr<NandImageStore> MakeMemoryImageStore() {
    return std::make_unique<MemoryImageStore>();
}

std::unique_ptr<NandImageStore>
OpenImageFileStore(const std::filesystem::path& image, uint64_t size,
                   const std::function<void(NandImageStore&)>& initialiseNew, std::string& error) {
    bool missing = false;
    std::unique_ptr<ImageFile> file = OpenImageFile(image, ImageAccess::ReadWrite, missing);
    if (file == nullptr) {
        // Only a file that does not exist leads to a new image. With any other failure, such as
        // denied access, creating one could replace an existing image.
        if (!missing) {
            error = SystemError("cannot open the NAND image", image);
            return nullptr;
        }
        return CreateImageFile(image, size, initialiseNew, error);
    }
    // The size is checked first, so a file that is not an image of this chip is refused before
    // Reserve can touch it. Reserving matters here too, as a file of the right length can still
    // have holes without disk space.
    if (!CheckExisting(*file, size, image, error) || !Reserve(*file, size, image, error)) {
        return nullptr;
    }
    return Map(std::move(file), size, ImageMapping::Shared, image, error);
}

// Never creates an image: a missing file is an error like any other. No space is reserved, and the
// mapping is private instead of shared.
std::unique_ptr<NandImageStore> OpenImageFileReadOnly(const std::filesystem::path& image,
                                                      uint64_t size, std::string& error) {
    bool missing = false;
    std::unique_ptr<ImageFile> file = OpenImageFile(image, ImageAccess::ReadOnly, missing);
    if (file == nullptr) {
        error = SystemError("cannot open the NAND image", image);
        return nullptr;
    }
    if (!CheckExisting(*file, size, image, error)) {
        return nullptr;
    }
    return Map(std::move(file), size, ImageMapping::Private, image, error);
}

} // namespace platform::sim
