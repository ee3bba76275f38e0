// libFuzzer target: preset documents into the preset reader, as the library reads user files.
//
// Whatever reads as a wrapped preset must survive a write and a second read unchanged: the same
// metadata and an equivalent state tree.

#include "presets/PresetFile.h"
#include "storage/XmlGuard.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) tarvo::presetfile::maxFileBytes)
        return 0;

    const juce::Identifier stateType ("PARAMS");
    const auto root = XmlGuard::parseDocument (data, size);
    if (root == nullptr)
        return 0;
    const auto read = tarvo::presetfile::readElement (*root, stateType);
    if (! read || read->legacy)
        return 0;
    if (! read->state.hasType (stateType))
        __builtin_trap();

    const auto written = tarvo::presetfile::wrap (read->meta, read->state.createXml())->toString (tarvo::presetfile::writerFormat());
    const auto again = XmlGuard::parse (written);
    if (again == nullptr)
        __builtin_trap();
    const auto reread = tarvo::presetfile::readElement (*again, stateType);
    if (! reread || reread->legacy)
        __builtin_trap();

    const auto& a = read->meta;
    const auto& b = reread->meta;
    if (a.uuid != b.uuid || a.name != b.name || a.category != b.category || a.tags != b.tags || a.author != b.author
        || a.description != b.description || a.plugin != b.plugin || a.pluginName != b.pluginName
        || a.pluginVersion != b.pluginVersion || a.created != b.created)
        __builtin_trap();
    if (! read->state.isEquivalentTo (reread->state))
        __builtin_trap();
    return 0;
}
