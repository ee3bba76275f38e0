// One editor timer tick (non-audio work: time per iteration), with the spectrum on, as the
// page sees it: every event is formatted into the script a web view would run.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
class ScriptTransport : public tarvo::WebPageTransport
{
public:
    void sendEvent (const juce::String& eventId, const juce::var& payload) override
    {
        bytes += makeEmitScript (eventId, payload).getNumBytesAsUTF8();
    }
    size_t bytes = 0;
};

struct Rig
{
    Rig()
    {
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        editor = std::make_unique<GrumboltLiteAudioProcessorEditor> (processor);
        editor->getBridge().getBrowser().setPageTransport (&transport);
        editor->timerCallback();
    }
    ~Rig() { editor.reset(); }

    // 33 ms of new rumble samples and moving meters, as the audio thread leaves them.
    void move (int tick)
    {
        auto& m = processor.getMeterState();
        for (int i = 0; i < 1600; ++i)
        {
            const auto n = (uint32_t) m.sampleRingCount.load();
            m.pushSample (0.3f * std::sin (0.013f * (float) n) * (1.0f + 0.5f * std::sin (0.0007f * (float) n)));
        }
        m.laneLevel = 0.5f + 0.1f * (float) (tick % 7);
        m.kickLevel = 0.3f + 0.1f * (float) (tick % 5);
        m.ppqPosition = tick * 0.066;
    }

    GrumboltLiteAudioProcessor processor;
    ScriptTransport transport;
    std::unique_ptr<GrumboltLiteAudioProcessorEditor> editor;
};
} // namespace

static void BM_EditorTickMoving (benchmark::State& state)
{
    Rig rig;
    int tick = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        rig.move (++tick);
        state.ResumeTiming();
        rig.editor->timerCallback();
    }
    state.counters["bytes_per_tick"] = (double) rig.transport.bytes / (double) tick;
}
BENCHMARK (BM_EditorTickMoving)->Unit (benchmark::kMicrosecond);

static void BM_EditorTickStill (benchmark::State& state)
{
    // Audio has stopped: the ring holds the last rumble and nothing moves any more.
    Rig rig;
    for (int i = 0; i < 4; ++i)
    {
        rig.move (1);
        rig.editor->timerCallback();
    }
    rig.editor->timerCallback();
    for (auto _ : state)
        rig.editor->timerCallback();
}
BENCHMARK (BM_EditorTickStill)->Unit (benchmark::kMicrosecond);
