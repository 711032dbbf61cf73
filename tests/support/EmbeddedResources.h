// The program's embedded resources (the skin archive) as the upgrader has them
// at start: the host registers them with its resource table; a Windows test
// program carries them as its own resources (windres), as the upgrader does.
#pragma once

namespace qxtest {

void RegisterEmbeddedResources(); // tests/support/<back end>/

} // namespace qxtest
