// The preset library's message-thread work against the number of user presets: a full scan,
// the disk signature checked before every step, the state object sent to the page after every
// change, and loading one preset. The files are full presets as the program saves them, in a
// temporary home folder.

#include "presets/PresetFile.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>

namespace
{
// Points the home folder, and with it the user's configuration folder, at a fresh temporary
// folder for as long as it lives; the benchmark never touches the real presets.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        for (auto& [name, value] : saved)
            if (const char* old = std::getenv (name))
                value = old;
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("grumbolt-bench", "", false);
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }

    ~TemporaryHome()
    {
        for (const auto& [name, value] : saved)
        {
            if (value.isNotEmpty())
                setenv (name, value.toRawUTF8(), 1);
            else
                unsetenv (name);
        }
        folder.deleteRecursively();
    }

private:
    juce::File folder;
    std::pair<const char*, juce::String> saved[2] { { "HOME", {} }, { "XDG_CONFIG_HOME", {} } };
};

struct Library
{
    explicit Library (int userPresets)
    {
        // Written as the program writes them: one processor saves the first, the rest are
        // copies under other names and uuids, spread over a few category folders.
        GrumboltLiteAudioProcessor writer;
        const auto folder = writer.getPresetManager()->getUserPresetDir();
        if (! folder.isAChildOf (juce::File::getSpecialLocation (juce::File::tempDirectory)))
            throw std::runtime_error ("the preset folder is not in the temporary home");
        for (int i = 0; i < userPresets; ++i)
        {
            tarvo::PresetMeta meta;
            meta.uuid = tarvo::presetfile::newUuid();
            meta.name = "Bench Preset " + juce::String (i);
            meta.category = "Category " + juce::String (i % 7);
            meta.tags = { "kick", "bench" };
            meta.author = "Bench";
            meta.plugin = "Grbl";
            meta.pluginName = "Grumbolt Lite";
            meta.pluginVersion = "1.0.3";
            meta.created = juce::Time::getCurrentTime().toISO8601 (true);
            const auto file = folder.getChildFile (i % 2 == 0 ? "Sub " + juce::String (i % 5) : juce::String())
                                  .getChildFile (meta.name + ".preset");
            file.getParentDirectory().createDirectory();
            tarvo::presetfile::writeFile (*tarvo::presetfile::wrap (meta, writer.createPresetState().createXml()), file);
        }
        processor = std::make_unique<GrumboltLiteAudioProcessor>();
    }

    tarvo::PresetManager& manager() { return *processor->getPresetManager(); }

    TemporaryHome home; // declared first: the folder outlives the processors
    std::unique_ptr<GrumboltLiteAudioProcessor> processor;
};

void BM_PresetRescan (benchmark::State& state)
{
    Library library ((int) state.range (0));
    for (auto _ : state)
        library.manager().rescan();
    state.counters["presets"] = (double) library.manager().getPresets().size();
}
BENCHMARK (BM_PresetRescan)->Arg (0)->Arg (100)->Arg (1000)->Unit (benchmark::kMillisecond);

void BM_PresetDiskSignature (benchmark::State& state)
{
    Library library ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (library.manager().diskSignature());
}
BENCHMARK (BM_PresetDiskSignature)->Arg (0)->Arg (100)->Arg (1000)->Unit (benchmark::kMillisecond);

void BM_PresetStateForUI (benchmark::State& state)
{
    Library library ((int) state.range (0));
    for (auto _ : state)
        benchmark::DoNotOptimize (library.manager().getStateForUI());
    state.counters["presets"] = (double) library.manager().getPresets().size();
}
BENCHMARK (BM_PresetStateForUI)->Arg (0)->Arg (1000)->Unit (benchmark::kMillisecond);

// Loading applies the state to the processor; the factory preset parses its stored text, the
// user preset reads its file.
void BM_PresetLoad (benchmark::State& state)
{
    Library library (1);
    auto& manager = library.manager();
    const auto uuid = state.range (0) == 0 ? juce::String ("factory:Tight Sub") : manager.getPresets().back().uuid;
    for (auto _ : state)
        benchmark::DoNotOptimize (manager.loadPreset (uuid));
    state.SetLabel (state.range (0) == 0 ? "factory" : "user");
}
BENCHMARK (BM_PresetLoad)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
} // namespace
