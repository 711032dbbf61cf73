// What the tests need from the operating system that POSIX and Windows spell
// differently: the environment, the time zone, running a command.
#pragma once

#include <string>

namespace qxtest {

// Sets (or, with null, removes) an environment variable of this process.
void SetEnvironment(const char* name, const char* value);

// True when this process can have local time in `zone` (a TZ value): always
// where local time follows TZ (POSIX); on Windows local time is the system's
// zone, so only when that is the zone already.
bool CanUseTimeZone(const char* zone);
// Re-reads TZ after a change (where local time follows it).
void ReloadTimeZone();

// Runs a command line through the system's shell; its exit status (-1 when it
// did not end normally) and its standard output and error together.
int RunCommand(const std::string& command, std::string* output);

} // namespace qxtest
