// The service gesture settings of a simulated device: device.conf's gesture keys.
#include "platform/Settings.h"
#include "platform/sim/DeviceConfig.h"

namespace platform {

ServiceGestureSettings GetServiceGestureSettings() {
    const sim::GestureSettings& configured = sim::CurrentDeviceConfig().gesture;
    ServiceGestureSettings settings;
    for (int i = 0; i < 3; ++i) {
        settings.regions[i] = configured.regions[i];
    }
    settings.threshold1 = configured.threshold1;
    settings.threshold2 = configured.threshold2;
    return settings;
}

} // namespace platform
