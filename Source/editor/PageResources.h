#pragma once

#include "web/WebBrowserComponent.h"

#include <optional>
#include <vector>

// The page's files as the plug-in carries them, served to the web view by exact file name.
namespace PageResources
{
struct Entry
{
    const char* fileName; // the source file name, such as "main.js"
    const char* data;
    int size;
};

// The embedded table, in its own order.
const std::vector<Entry>& embedded();

// The file for a request path: "/" or "" is "index.html", "/name" is the file "name" compared
// exactly, case included. Any other path (no leading slash, sub-folders, a query) is nothing.
std::optional<tarvo::WebBrowserComponent::Resource> serve (const juce::String& path,
                                                           const std::vector<Entry>& table = embedded());

// By the lower-cased text after the last "."; "application/octet-stream" when unknown.
juce::String mimeTypeFor (const juce::String& fileName);
} // namespace PageResources
