#include "Version.h"

#include "BuildStamp.h" // written by the build

namespace Version
{
// The plug-in target defines the version from the project's own.
const char* version() { return JucePlugin_VersionString; }

const char* stamp() { return GRUMBOLT_BUILD_STAMP; }
} // namespace Version
