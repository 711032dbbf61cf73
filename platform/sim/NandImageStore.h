// Where the simulated chip keeps its content: the whole raw image, block by
// block. An image file is mapped into memory by the back end (the file is the
// flash and survives the process); tests use blocks in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace platform::sim {

class NandImageStore {
public:
    virtual ~NandImageStore() = default;
    // The bytes of a block (nand_geometry::kBlockBytes), valid while the store lives.
    virtual uint8_t* Block(uint32_t block) = 0;
    // Writes the content back to where it is kept (a file); memory does nothing.
    virtual void Flush() = 0;
};

// An erased image in memory; blocks are made on first use.
std::unique_ptr<NandImageStore> MakeMemoryImageStore();

// Opens the image file of `size` bytes for reading and writing. A missing file
// is made erased (every byte 0xFF), handed to `initialiseNew`, and only then put
// in place, so that an interrupted creation never leaves a half-made image. The
// file's space is reserved before it is mapped: a full disk is an error here
// ("no space for the NAND image (needs 138 MB)"), never a fault on a page later.
// Null with `error` set on failure (a file of another size among them).
// Provided by the back end (the host maps the file with mmap).
std::unique_ptr<NandImageStore>
OpenImageFileStore(const std::filesystem::path& image, uint64_t size,
                   const std::function<void(NandImageStore&)>& initialiseNew, std::string& error);

// Opens an existing image file of `size` bytes only for reading: it works on a
// read-only file, and whatever the chip does to the content stays in memory.
std::unique_ptr<NandImageStore> OpenImageFileReadOnly(const std::filesystem::path& image,
                                                      uint64_t size, std::string& error);

} // namespace platform::sim
