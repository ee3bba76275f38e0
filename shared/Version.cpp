#include "Version.h"

namespace Version
{
// The plug-in target defines the version from the project's own.
const char* version() { return JucePlugin_VersionString; }

const char* stamp() { return __DATE__ " " __TIME__; }
} // namespace Version
