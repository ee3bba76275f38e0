/*
 * Serves the page's files from the resources compiled into the binary. The table of names and
 * bytes is built once. A request path is mapped to one entry, whose bytes are copied out with a
 * MIME type taken from the file extension.
 */
#include "PageResources.h"

#include "WebUIData.h"

#include <string>
#include <unordered_map>

namespace PageResources
{
const std::vector<Entry>& embedded()
{
    // Built on the first call only and shared by every later call.
    static const std::vector<Entry> table = [] {
        std::vector<Entry> entries;
        for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        {
            int size = 0;
            const auto* resourceName = BinaryData::namedResourceList[i];
            // Names for which getNamedResource returns null are left out of the table.
            if (const auto* data = BinaryData::getNamedResource (resourceName, size))
                entries.push_back ({ BinaryData::getNamedResourceOriginalFilename (resourceName), data, size });
        }
        return entries;
    }();
    return table;
}

std::optional<tarvo::WebBrowserComponent::Resource> serve (const juce::String& path, const std::vector<Entry>& table)
{
    juce::String fileName;
    // "" and "/" serve index.html. A path without a leading slash finds nothing.
    if (path.isEmpty() || path == "/")
        fileName = "index.html";
    else if (path.startsWithChar ('/'))
        fileName = path.substring (1);
    else
        return std::nullopt;

    for (const auto& entry : table)
    {
        // Names are compared exactly and case-sensitively. The first matching entry wins.
        if (entry.fileName == nullptr || fileName != entry.fileName)
            continue;

        tarvo::WebBrowserComponent::Resource resource;
        const auto* bytes = reinterpret_cast<const std::byte*> (entry.data);
        resource.data.assign (bytes, bytes + entry.size);
        resource.mimeType = mimeTypeFor (fileName);
        return resource;
    }
    return std::nullopt;
}

juce::String mimeTypeFor (const juce::String& fileName)
{
    static const std::unordered_map<std::string, const char*> types {
        { "html", "text/html" },
        { "css", "text/css" },
        { "js", "text/javascript" },
        { "svg", "image/svg+xml" },
        { "json", "application/json" },
        { "png", "image/png" },
        { "woff2", "font/woff2" },
    };

    // The extension is lowercased, so "Logo.PNG" is served as image/png. Unlisted extensions get
    // application/octet-stream.
    const auto extension = fileName.fromLastOccurrenceOf (".", false, false).toLowerCase().toStdString();
    const auto found = types.find (extension);
    return found != types.end() ? found->second : "application/octet-stream";
}
} // namespace PageResources
