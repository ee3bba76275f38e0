#pragma once

#include "ParamList.h"

// String IDs of every host parameter, named after their rows in ParamList.h. The same ID names
// the parameter in the layout, the state tree, preset files, the page's relays and the page.
namespace ParamID
{
#define GRUMBOLT_PARAM_ID(handle, id, name, row) inline constexpr const char* handle = id;
GRUMBOLT_PARAMETERS (GRUMBOLT_PARAM_ID)
#undef GRUMBOLT_PARAM_ID
} // namespace ParamID
