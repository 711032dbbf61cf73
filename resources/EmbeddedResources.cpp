#include "resources/EmbeddedResources.h"

#include "platform/Resources.h"
#include "resources/SkinArchiveId.h"

namespace qxresources {
// Defined in the source generated from skin/skin.zip.
extern const uint8_t kSkinArchive[];
extern const uint32_t kSkinArchive_size;
} // namespace qxresources

std::span<const EmbeddedResource> EmbeddedResources() {
    // The skin archive carries the Korean language in the device's resource
    // directory; the host's resources are looked up by type and id alone.
    static const EmbeddedResource kResources[] = {
        {SKIN_ARCHIVE_ID, platform::kResourceTypeRawData, qxresources::kSkinArchive,
         qxresources::kSkinArchive_size},
    };
    return kResources;
}
