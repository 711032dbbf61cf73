#include "flash/UpgraderFiles.h"

#include "platform/Debug.h"
#include "platform/FileSystem.h"

bool MakeUpgraderFolder() {
    uint32_t attributes = platform::GetFileAttributes(kUpgraderFolder);
    if (attributes == platform::kInvalidFileAttributes) {
        platform::CreateDirectory(kUpgraderFolder);
        attributes = platform::GetFileAttributes(kUpgraderFolder);
    }
    if (attributes == platform::kInvalidFileAttributes) {
        platform::DebugPrintf(u"The upgrader's folder cannot be made : %s : %d\r\n",
                              kUpgraderFolder, static_cast<int>(platform::GetLastError()));
        return false;
    }
    if ((attributes & platform::kFileAttributeDirectory) == 0) {
        platform::DebugPrintf(u"A file stands where the upgrader's folder goes : %s\r\n",
                              kUpgraderFolder);
        return false;
    }
    return true;
}
