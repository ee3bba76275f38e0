// The VST3 module as a host sees it through the plain VST3 interfaces: what the edit controller
// tells the host's component handler while the host loads a state into it, and after. Some hosts
// (Ardour 7.3) hold a lock across IEditController::setComponentState that their restartComponent
// takes again, so a restart from inside the call hangs them for good.

#include "HostSupport.h"
#include "Vst3Module.h"

// The SDK's interfaces only; the framework's hosting code defines their ids.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace Steinberg;

namespace
{
// A COM object of the host's with reference counting that never deletes (it lives on the stack).
#define GRUMBOLT_STACK_REFCOUNT                    \
 uint32 PLUGIN_API addRef() override { return 1; } \
 uint32 PLUGIN_API release() override { return 1; }

struct Host : Vst::IHostApplication
{
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IHostApplication::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    GRUMBOLT_STACK_REFCOUNT
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        name[0] = 0;
        return kResultOk;
    }
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
};

// Records every restart with whether the host was inside its state call at the time.
struct Handler : Vst::IComponentHandler
{
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, Vst::IComponentHandler::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    GRUMBOLT_STACK_REFCOUNT
    tresult PLUGIN_API beginEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit (Vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32 flags) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        restarts.push_back ({ flags, inStateCall.load() });
        return kResultOk;
    }

    struct Restart
    {
        int32 flags;
        bool duringStateCall;
    };
    std::vector<Restart> seen()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return restarts;
    }

    std::atomic<bool> inStateCall { false };
    std::mutex mutex;
    std::vector<Restart> restarts;
};

template <typename Condition>
bool waitFor (Condition condition, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

// The module, its component and edit controller, connected as a host connects them.
struct Module : vst3module::Instance
{
    explicit Module (Host& host)
    {
        std::string error;
        if (auto* factory = vst3module::moduleFactory (hostsupport::pluginPath().toStdString(), error))
            created = create (*factory, &host, error);
    }
    ~Module() { destroy(); }

    bool ready() const { return created; }

    bool created = false;
};
} // namespace

// A host loads a state (a host preset, a session) into both halves, as Ardour does: the
// controller holds the loaded values when the call returns, and tells the host to re-read them
// only after the call returned.
TEST (StateCallRestart, ParameterValuesRestartComesAfterTheStateCallReturned)
{
    Host host;
    Handler handler;
    Module module (host);
    ASSERT_TRUE (module.ready()) << hostsupport::pluginPath();
    ASSERT_EQ (module.controller->setComponentHandler (&handler), kResultOk);

    auto* saved = new MemoryStream();
    ASSERT_EQ (module.component->getState (saved), kResultOk);
    Vst::ParameterInfo threshold {};
    ASSERT_EQ (module.controller->getParameterInfo (0, threshold), kResultOk);
    const auto savedValue = module.controller->getParamNormalized (threshold.id);
    module.controller->setParamNormalized (threshold.id, savedValue < 0.5 ? 0.9 : 0.1);
    waitFor ([&] { return ! handler.seen().empty(); }, std::chrono::milliseconds (300)); // whatever that change sends
    const auto before = handler.seen().size();

    saved->seek (0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ (module.component->setState (saved), kResultOk);
    saved->seek (0, IBStream::kIBSeekSet, nullptr);
    handler.inStateCall = true;
    const auto result = module.controller->setComponentState (saved);
    handler.inStateCall = false;
    saved->release();
    ASSERT_TRUE (result == kResultOk || result == kNotImplemented) << result; // the framework's base answers the latter
    EXPECT_DOUBLE_EQ (module.controller->getParamNormalized (threshold.id), savedValue);

    const auto valuesRestart = [&] {
        const auto all = handler.seen();
        for (size_t i = before; i < all.size(); ++i)
            if ((all[i].flags & Vst::kParamValuesChanged) != 0)
                return true;
        return false;
    };
    EXPECT_TRUE (waitFor (valuesRestart, std::chrono::seconds (5))) << "no parameter-values restart after the state load";
    for (const auto& restart : handler.seen())
        EXPECT_FALSE (restart.duringStateCall) << "restartComponent (" << restart.flags << ") from inside setComponentState";
}
