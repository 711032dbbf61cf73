#include "tests/support/EmbeddedResources.h"

namespace qxtest {

// The test program is linked with the resource object of resources/ (RT_RCDATA 4).
void RegisterEmbeddedResources() {}

} // namespace qxtest
