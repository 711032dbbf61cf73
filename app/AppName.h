// The upgrader's name on the device: its single-instance mutex, its window
// class and its window title. Tools that must not run beside the upgrader on a
// device (nandtool create) take the same mutex.
#pragma once

inline constexpr char16_t kAppName[] = u"VORTAN UPGRADER";
