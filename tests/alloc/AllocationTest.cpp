// Counts heap allocations made on the calling thread while the processor handles audio. The
// allocation functions of the whole program are replaced, so this test has a binary of its own.

#include "editor/PluginEditor.h"
#include "tests/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
thread_local bool counting = false;
std::atomic<long> allocations { 0 };

void note()
{
    if (counting)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

void* alignedAllocate (std::size_t size, std::align_val_t alignment)
{
    note();
    if (void* p = __libc_memalign ((size_t) alignment, size))
        return p;
    throw std::bad_alloc();
}

// Allocations made on this thread while an instance is alive.
class AllocationCounter
{
public:
    AllocationCounter()
    {
        allocations = 0;
        counting = true;
    }
    ~AllocationCounter() { counting = false; }
    long count() const { return allocations.load(); }
};

// Parameter changes come from the host's other threads; keep them out of the count.
struct NotCounted
{
    NotCounted() { counting = false; }
    ~NotCounted() { counting = true; }
};
} // namespace

extern "C" void* malloc (size_t size)
{
    note();
    return __libc_malloc (size);
}
extern "C" void* calloc (size_t n, size_t size)
{
    note();
    return __libc_calloc (n, size);
}
extern "C" void* realloc (void* p, size_t size)
{
    note();
    return __libc_realloc (p, size);
}
extern "C" void free (void* p) { __libc_free (p); }

void* operator new (std::size_t size)
{
    if (void* p = malloc (size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return malloc (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return malloc (size); }
void* operator new (std::size_t size, std::align_val_t a) { return alignedAllocate (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return alignedAllocate (size, a); }
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, std::size_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t) noexcept { free (p); }
void operator delete (void* p, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { free (p); }

TEST (AllocationCounter, SeesAllocations)
{
    AllocationCounter counter;
    auto* p = new int (3);
    delete p;
    void* q = malloc (16);
    free (q);
    juce::HeapBlock<float> block (64);
    EXPECT_EQ (counter.count(), 3);
}

namespace
{
struct Scenario
{
    const char* name;
    int mainIn, side, blockSamples;
    std::vector<std::pair<const char*, float>> settings;
};

// Runs a few seconds of kicks and silence through a prepared processor, with bypass flips and
// a parameter change mid-way, and counts what the audio calls allocate.
long allocationsWhileProcessing (const Scenario& s)
{
    ProcessorHarness h (48000.0, 512, s.mainIn, 2, s.side);
    for (const auto& [id, value] : s.settings)
        h.set (id, value);
    h.prepare();

    auto buffer = h.makeBuffer (s.blockSamples);
    AllocationCounter counter;
    for (int b = 0; b < 600; ++b)
    {
        buffer.clear();
        if (b < 100 || b > 580)
            fillSine (buffer, h.processor.getMainBusNumInputChannels(), 60.0, 0.9f, 48000.0, (juce::int64) b * s.blockSamples);
        if (s.side > 0 && b % 50 == 0)
            buffer.setSample (h.sideChainChannel(), 0, 0.8f);

        if (b == 20 || b == 40)
        {
            NotCounted hostThread;
            h.set ("host_bypass", b == 20 ? 1.0f : 0.0f);
        }
        if (b == 80 || b == 90) // oversampling factor changes
        {
            NotCounted hostThread;
            h.set ("kick_clip_os", b == 80 ? 1.0f : 3.0f);
        }
        if (b == 70) // model changes while a rumble rings
        {
            NotCounted hostThread;
            for (const char* id : { "verb_type", "nz_mode", "flt_char" })
                h.set (id, (float) (((int) h.processor.getState().getRawParameterValue (id)->load() + 1) % 3));
        }
        if (b == 60)
            h.processor.processBlockBypassed (buffer, h.midi);
        else
            h.process (buffer);
    }
    return counter.count();
}
} // namespace

TEST (AudioThread, ProcessBlockNeverAllocates)
{
    const Scenario scenarios[] {
        { "defaults", 2, 1, 512, {} },
        { "oversized blocks", 2, 1, 4096, {} },
        { "odd block size", 2, 1, 37, {} },
        { "mono in, stereo out", 1, 1, 512, {} },
        { "stereo side-chain", 2, 2, 512, { { "trig_source", 1.0f } } },
        { "no side-chain", 2, 0, 512, { { "trig_source", 1.0f } } },
        { "oversampling 1x", 2, 1, 512, { { "kick_clip_os", 0.0f } } },
        { "oversampling 2x", 2, 1, 512, { { "kick_clip_os", 1.0f } } },
        { "oversampling 4x", 2, 1, 512, { { "kick_clip_os", 2.0f } } },
        { "clipper off", 2, 1, 512, { { "kick_clip_on", 0.0f }, { "kick_out", 12.0f } } },
    };
    for (const auto& s : scenarios)
        EXPECT_EQ (allocationsWhileProcessing (s), 0) << s.name;
}

// A host may change the program on its audio thread, between blocks: the change is only noted
// there, and loaded on the message thread.
TEST (AudioThread, AProgramChangeOffTheMessageThreadNeverAllocates)
{
    ProcessorHarness h;
    h.prepare();
    long allocated = -1;
    std::thread audio ([&h, &allocated] {
        auto buffer = h.makeBuffer (512);
        AllocationCounter counter;
        for (const int program : { 4, 1, 9 })
        {
            h.processor.setCurrentProgram (program);
            h.process (buffer);
        }
        allocated = counter.count();
    });
    audio.join();
    EXPECT_EQ (allocated, 0);

    h.processor.runHostRequests();
    EXPECT_EQ (h.processor.getPresetManager()->getCurrentUuid(), "factory:Dirty Drive"); // program 9
}

// Every rumble source with every filter model, the drive off and full, wide stereo and a moving
// filter envelope.
TEST (AudioThread, EverySourceAndFilterModelIsAllocationFree)
{
    for (int source = 0; source < 6; ++source)
        for (int filter = 0; filter < 3; ++filter)
            for (const float drive : { 0.0f, 1.0f })
            {
                const Scenario s { "matrix", 2, 1, 512, {
                                                            { "src_type", source < 3 ? 0.0f : 1.0f },
                                                            { source < 3 ? "verb_type" : "nz_mode", (float) (source % 3) },
                                                            { "flt_char", (float) filter },
                                                            { "flt_drive", drive },
                                                            { "env2_depth", 1.0f },
                                                            { "rmb_width", 1.0f },
                                                            { "nz_stereo", 1.0f },
                                                        } };
                EXPECT_EQ (allocationsWhileProcessing (s), 0) << "source " << source << ", filter " << filter << ", drive " << drive;
            }
}

// Once nothing moves, an editor timer tick builds no events and allocates nothing.
TEST (EditorTimer, StillTickNeverAllocates)
{
    struct Silent : tarvo::WebPageTransport
    {
        void sendEvent (const juce::String&, const juce::var&) override { ++events; }
        int events = 0;
    } page;

    ProcessorHarness h;
    h.prepare();
    auto editor = std::make_unique<GrumboltLiteAudioProcessorEditor> (h.processor);
    editor->getBridge().getBrowser().setPageTransport (&page);
    for (int i = 0; i < 5; ++i)
        editor->timerCallback(); // the first ticks send the initial state

    const int before = page.events;
    long counted = 0;
    {
        AllocationCounter counter;
        for (int i = 0; i < 100; ++i)
            editor->timerCallback();
        counted = counter.count();
    }
    EXPECT_EQ (page.events, before);
    EXPECT_EQ (counted, 0);
    editor->getBridge().getBrowser().setPageTransport (nullptr);
}
