/*
 * Builds the factory preset list handed to the preset manager. Code-built presets start from a
 * copy of the caller's default state, with a few child "value" properties overwritten. The
 * embedded preset files are parsed once per process into a shared list. Each call then gives the
 * caller its own copies of those file trees, after the code-built ones.
 */
#include "FactoryCatalogue.h"

#include "FactoryPresetData.h"
#include "params/ParamID.h"
#include "storage/XmlGuard.h"

namespace
{
// Init alone gets this fixed uuid; every other factory uuid is "factory:" and a name or a file's
// uuid.
constexpr const char* initUuid = "factory-init-0001";
constexpr const char* codeBuiltCategory = "Essentials";
constexpr const char* codeBuiltAuthor = "TARVO";
// The state type readElement is asked to find in each embedded file.
constexpr const char* stateType = "PARAMS";

// Values pair a parameter ID with a value in that parameter's own range, such as 300 for a 300 Hz
// cutoff, or 2.0 for a list's third item.
struct CodeBuiltPreset
{
    const char* name;
    std::initializer_list<std::pair<const char*, float>> values;
};

using namespace ParamID;

// One preset per row, wrapped by hand.
// clang-format off
const CodeBuiltPreset codeBuiltPresets[] {
    { "Init", {} },
    { "Wall Room", { { verbType, 1.0f }, { rmbSize, 0.6f }, { fltCutoff, 300.0f } } },
    { "Bloom Wash", { { verbType, 2.0f }, { rmbSize, 0.9f }, { fltCutoff, 220.0f }, { fltRes, 0.3f }, { envHold, 0.3f }, { envRel, 0.6f } } },
    { "Noise Dirt", { { srcType, 1.0f }, { fltChar, 2.0f }, { fltCutoff, 900.0f }, { fltDrive, 0.35f } } },
    { "Tight Sub", { { verbType, 1.0f }, { rmbSize, 0.4f }, { fltCutoff, 120.0f }, { fltLocut, 30.0f }, { fltLores, 0.2f },
                     { envAtk, 0.02f }, { envHold, 0.1f }, { envRel, 0.3f }, { envCurve, -0.3f } } },
    { "Long Tail", { { verbType, 0.0f }, { rmbSize, 0.85f }, { rmbMotion, 0.4f }, { fltCutoff, 350.0f }, { env1Div, 1.0f },
                     { envAtk, 0.03f }, { envHold, 0.15f }, { envRel, 0.7f } } },
    { "Brown Bed", { { srcType, 1.0f }, { nzType, 2.0f }, { fltCutoff, 65.0f }, { fltRes, 0.0f }, { envHold, 0.5f },
                     { envRel, 0.4f }, { envCurve, 0.2f } } },
    { "Pink Comb", { { srcType, 1.0f }, { nzType, 1.0f }, { nzMove, 0.3f }, { nzGrain, 0.2f }, { fltChar, 1.0f },
                     { fltCutoff, 500.0f }, { fltRes, 0.4f } } },
    { "Swell", { { verbType, 2.0f }, { rmbSize, 0.8f }, { fltCutoff, 200.0f }, { env2Depth, 0.5f }, { envAtk, 0.4f },
                 { envHold, 0.2f }, { envRel, 0.3f }, { envCurve, 0.5f } } },
    { "Dirty Drive", { { verbType, 0.0f }, { rmbSize, 0.7f }, { fltChar, 2.0f }, { fltCutoff, 600.0f }, { fltRes, 0.3f },
                       { fltDrive, 0.6f }, { envHold, 0.25f }, { envRel, 0.45f } } },
};
// clang-format on

std::vector<tarvo::PresetManager::FactoryPreset> readEmbeddedFiles()
{
    std::vector<tarvo::PresetManager::FactoryPreset> list;

    for (int i = 0; i < FactoryPresetData::namedResourceListSize; ++i)
    {
        const auto fileName = juce::String::fromUTF8 (FactoryPresetData::originalFilenames[i]);
        // Resources without the preset file extension are skipped, so other embedded data never
        // becomes a preset.
        if (! fileName.endsWithIgnoreCase (juce::String (".") + tarvo::presetfile::fileExtension))
            continue;

        int size = 0;
        const auto* data = FactoryPresetData::getNamedResource (FactoryPresetData::namedResourceList[i], size);
        // An absent or empty resource is skipped rather than parsed.
        if (data == nullptr || size <= 0)
            continue;

        const auto xml = XmlGuard::parse (data, (size_t) size);
        if (xml == nullptr)
            continue;
        const auto read = tarvo::presetfile::readElement (*xml, stateType);
        // Files that fail to read, or that readElement marks as legacy, are left out of the
        // catalogue.
        if (! read || read->legacy)
            continue;

        tarvo::PresetManager::FactoryPreset preset;
        // Without a stored name, the file name minus its last extension is used, so "Deep Hit.ext"
        // becomes "Deep Hit".
        preset.name = read->meta.name.isNotEmpty() ? read->meta.name : fileName.upToLastOccurrenceOf (".", false, false);
        preset.uuid = "factory:" + (read->meta.uuid.isNotEmpty() ? read->meta.uuid : preset.name);
        preset.category = read->meta.category;
        preset.tags = read->meta.tags;
        preset.author = read->meta.author;
        preset.description = read->meta.description;
        preset.state = read->state;
        list.push_back (std::move (preset));
    }
    return list;
}
} // namespace

const std::vector<tarvo::PresetManager::FactoryPreset>& parseFactoryPresetFiles()
{
    // A function-local static is built once, on the first call, and the language makes that first
    // initialisation safe across threads; later calls return the same vector.
    static const auto parsed = readEmbeddedFiles();
    return parsed;
}

std::vector<tarvo::PresetManager::FactoryPreset> createFactoryPresets (const juce::ValueTree& defaultState)
{
    std::vector<tarvo::PresetManager::FactoryPreset> list;

    for (const auto& code : codeBuiltPresets)
    {
        // A deep copy, so writing preset values never touches the caller's default state.
        auto tree = defaultState.createCopy();
        tree.setProperty ("stateVersion", 1, nullptr);
        for (const auto& [id, value] : code.values)
        {
            // Each parameter is a child whose "id" property is its ID; an ID with no such child is
            // silently skipped.
            auto child = tree.getChildWithProperty ("id", juce::String (id));
            if (child.isValid())
                child.setProperty ("value", value, nullptr);
        }

        tarvo::PresetManager::FactoryPreset preset;
        preset.name = code.name;
        // For example, "Wall Room" gets the uuid "factory:Wall Room".
        preset.uuid = juce::String (code.name) == "Init" ? juce::String (initUuid) : "factory:" + preset.name;
        preset.category = codeBuiltCategory;
        preset.author = codeBuiltAuthor;
        preset.state = tree;
        list.push_back (std::move (preset));
    }

    // The files are read once for every instance; each instance gets trees of its own.
    for (auto preset : parseFactoryPresetFiles())
    {
        // Copying the preset copies only a reference to the shared tree; createCopy gives this
        // caller a separate tree, so edits cannot reach the parsed list or other instances.
        preset.state = preset.state.createCopy();
        list.push_back (std::move (preset));
    }
    return list;
}
