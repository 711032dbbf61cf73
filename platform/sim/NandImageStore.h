// Where the simulated chip keeps its content: the whole raw image, block by
// block. An image file is mapped into memory by the back end (the file is the
// flash and survives the process); tests use blocks in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/ErrorOr.h"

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
// An error on failure (a file of another size among them).
ErrorOr<std::unique_ptr<NandImageStore>>
OpenImageFileStore(const std::filesystem::path& image, uint64_t size,
                   const std::function<void(NandImageStore&)>& initialiseNew);

// Opens an existing image file of `size` bytes only for reading: it works on a
// read-only file, and whatever the chip does to the content stays in memory.
ErrorOr<std::unique_ptr<NandImageStore>> OpenImageFileReadOnly(const std::filesystem::path& image,
                                                               uint64_t size);

// --- What a back end provides for the two above (the host with mmap, Windows
// with a file mapping); the steps and their messages are NandImageStore.cpp's.

// An open image file.
class ImageFile {
public:
    virtual ~ImageFile() = default;
    // The file's size, and whether it is a regular file; false when it cannot
    // be examined.
    virtual bool Examine(uint64_t& size, bool& regular) = 0;
    enum class Reserved { Yes, NoSpace, Failed };
    // Takes the space of a file of `size` bytes from the file system now, so
    // that a mapping never faults on a missing block later; a file that is
    // already whole costs nothing. The content may be left anything.
    virtual Reserved Reserve(uint64_t size) = 0;
};

enum class ImageAccess { ReadWrite, ReadOnly };
enum class ImageMapping { Shared, Private }; // private: changes stay in memory

// Opens an existing file; null when it cannot be opened, with `missing` true
// when it does not exist.
std::unique_ptr<ImageFile> OpenImageFile(const std::filesystem::path& path, ImageAccess access,
                                         bool& missing);
// Maps the whole of the file (`size` bytes) into memory; the store owns it. Null
// when it cannot be mapped.
std::unique_ptr<NandImageStore> MapImageFile(std::unique_ptr<ImageFile> file, uint64_t size,
                                             ImageMapping mapping);
// The system's reason for the last failed call of the three above.
std::string LastImageFileError();

} // namespace platform::sim
