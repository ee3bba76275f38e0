#pragma once

// The plug-in's version and the moment this build was made, as the page's build information
// shows them.
namespace Version
{
const char* version(); // "1.0.3"
const char* stamp();   // build date and time joined by one space, "Sep 24 2026 09:55:21"
} // namespace Version
