// The resources built into the program.
#pragma once

// Makes the embedded resources part of the program's module: the skin archive
// as raw-data resource 4. Called once at start, before any resource is looked up.
void RegisterEmbeddedResources();
