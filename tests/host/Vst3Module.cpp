/*
 * Loads a VST3 bundle's Linux shared library, keeps its plug-in factory per bundle path, and
 * builds and takes down an audio component with its edit controller. moduleFactory scans the
 * bundle's x86_64-linux folder, opens the library, calls ModuleEntry and caches the factory it
 * hands back. Instance::create uses that factory to make the first audio-effect component and the
 * controller it names, initialises both and connects their connection points both ways. destroy
 * undoes each step in reverse and resets the struct.
 */
#include "Vst3Module.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <map>

namespace vst3module
{
using namespace Steinberg;

IPluginFactory* moduleFactory (const std::string& bundle, std::string& error)
{
    // Keyed by the bundle path exactly as given; only successful loads are stored, so a bundle
    // that failed is tried again on the next call.
    static std::map<std::string, IPluginFactory*> factories;
    if (auto found = factories.find (bundle); found != factories.end())
        return found->second;

    const auto folder = bundle + "/Contents/x86_64-linux/";
    std::string library;
    if (auto* dir = opendir (folder.c_str()))
    {
        while (auto* entry = readdir (dir))
        {
            const std::string name (entry->d_name);
            // Any entry ending in .so qualifies; when there are several, the one readdir returns
            // last is used.
            if (name.size() > 3 && name.compare (name.size() - 3, 3, ".so") == 0)
                library = folder + name;
        }
        closedir (dir);
    }
    auto* handle = library.empty() ? nullptr : dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = "cannot load the module in " + folder;
        return nullptr;
    }
    auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (handle, "GetPluginFactory"));
    // ModuleEntry receives the library handle and must return true before the factory is
    // requested.
    if (entry == nullptr || getFactory == nullptr || ! entry (handle))
    {
        error = "the module has no entry point or factory";
        return nullptr;
    }
    return factories[bundle] = getFactory();
}

bool Instance::create (IPluginFactory& factory, FUnknown* hostContext, std::string& error)
{
    // Stops at the first audio-effect class whose instance is created; classes of other
    // categories, or that fail to create, are passed over.
    for (int32 i = 0; i < factory.countClasses() && component == nullptr; ++i)
    {
        PClassInfo info;
        if (factory.getClassInfo (i, &info) != kResultOk || std::strcmp (info.category, kVstAudioEffectClass) != 0)
            continue;
        void* object = nullptr;
        if (factory.createInstance (info.cid, Vst::IComponent::iid, &object) == kResultOk)
            component = static_cast<Vst::IComponent*> (object);
    }
    // A component that fails to initialise stays in `component`, so destroy() still reaches it.
    if (component == nullptr || component->initialize (hostContext) != kResultOk)
    {
        error = "the module has no audio component";
        return false;
    }

    TUID controllerId;
    void* object = nullptr;
    if (component->getControllerClassId (controllerId) != kResultOk
        || factory.createInstance (controllerId, Vst::IEditController::iid, &object) != kResultOk)
    {
        error = "the component names no edit controller";
        return false;
    }
    controller = static_cast<Vst::IEditController*> (object);
    if (controller->initialize (hostContext) != kResultOk)
    {
        error = "the edit controller does not initialise";
        return false;
    }

    component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
    controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));
    if (componentPoint == nullptr || controllerPoint == nullptr)
    {
        error = "component and controller cannot be connected";
        return false;
    }
    // Both directions are connected, so each side can send messages to the other.
    componentPoint->connect (controllerPoint);
    controllerPoint->connect (componentPoint);
    return true;
}

void Instance::destroy()
{
    // Disconnection needs both points, and happens before either point is released; the controller
    // is then taken down before the component, the reverse of creation.
    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }
    for (FUnknown* point : { static_cast<FUnknown*> (componentPoint), static_cast<FUnknown*> (controllerPoint) })
        if (point != nullptr)
            point->release();
    if (controller != nullptr)
    {
        controller->setComponentHandler (nullptr);
        controller->terminate();
        controller->release();
    }
    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
    *this = {};
}
} // namespace vst3module
