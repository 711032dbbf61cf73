/*
 * Copies the gesture part of the current device configuration, three regions and two thresholds,
 * into a fresh settings value at each call and caches nothing.
 */
#include "platform/Settings.h"
#include "platform/host/DeviceConfig.h"

namespace platform {

ServiceGestureSettings GetServiceGestureSettings() {
    const host::GestureSettings& configured = host::CurrentDeviceConfig().gesture;
    ServiceGestureSettings settings;
    for (int i = 0; i < 3; ++i) {
        settings.regions[i] = configured.regions[i];
    }
    settings.threshold1 = configured.threshold1;
    settings.threshold2 = configured.threshold2;
    return settings;
}

} // namespace platform
