#pragma once

// A VST3 bundle as a plain VST3 host holds it, through the SDK's interfaces alone: the module,
// and an instance of its audio component with its edit controller.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <string>

namespace vst3module
{
// The bundle's factory. The module stays loaded for the life of the process, as hosts keep
// plug-in modules: its framework copy runs threads of its own that must not lose their code.
// Nothing (with the reason in `error`) when it cannot be loaded.
Steinberg::IPluginFactory* moduleFactory (const std::string& bundle, std::string& error);

// The audio component and its edit controller, initialised with the host's context and connected
// to each other as hosts connect them; taken down in reverse.
struct Instance
{
    // False, with the reason in `error`, when a step fails; destroy() then takes down what was made.
    bool create (Steinberg::IPluginFactory& factory, Steinberg::FUnknown* hostContext, std::string& error);
    void destroy();

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentPoint = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerPoint = nullptr;
};
} // namespace vst3module
