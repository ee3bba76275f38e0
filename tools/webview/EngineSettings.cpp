#include "EngineSettings.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace enginesettings
{
namespace
{
bool hasToken (const char* list, std::string_view token)
{
    if (list == nullptr)
        return false;
    for (std::string_view rest (list); ! rest.empty();)
    {
        const auto end = rest.find (' ');
        if (rest.substr (0, end) == token)
            return true;
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix (end + 1);
    }
    return false;
}

// libglvnd reads its list of EGL vendor libraries from this variable when it is first used; a
// list that names none leaves EGL without a driver to load.
constexpr const char* eglVendorList = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* noEglVendors = "/dev/null";

// hasHardwareGpu() asked in a child process: the query loads the EGL vendor libraries, which
// must stay unloaded in the helper for newContext() to keep GL out. Exit status 1 means none.
bool hasHardwareGpuAskedApart()
{
    const pid_t child = fork();
    if (child < 0)
        return hasHardwareGpu();
    if (child == 0)
        _exit (hasHardwareGpu() ? 0 : 1);
    int status = 0;
    while (waitpid (child, &status, 0) < 0)
        if (errno != EINTR)
            return true;
    return ! (WIFEXITED (status) && WEXITSTATUS (status) == 1);
}
} // namespace

Acceleration choose (const char* environmentValue)
{
    if (environmentValue != nullptr && std::strcmp (environmentValue, "always") == 0)
        return Acceleration::always;
    if (environmentValue != nullptr && std::strcmp (environmentValue, "never") == 0)
        return Acceleration::never;
    return hasHardwareGpuAskedApart() ? Acceleration::automatic : Acceleration::never;
}

bool hasHardwareGpu()
{
    // Device enumeration lists every graphics device of every installed driver without opening
    // a display or loading a driver; Mesa marks its software rasteriser as such.
    if (! hasToken (eglQueryString (EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_EXT_device_enumeration"))
        return true;
    const auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC> (eglGetProcAddress ("eglQueryDevicesEXT"));
    const auto queryDeviceString = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC> (eglGetProcAddress ("eglQueryDeviceStringEXT"));
    EGLint count = 0;
    if (queryDevices == nullptr || queryDeviceString == nullptr || ! queryDevices (0, nullptr, &count) || count <= 0)
        return true;

    std::vector<EGLDeviceEXT> devices ((size_t) count);
    if (! queryDevices (count, devices.data(), &count))
        return true;
    for (int i = 0; i < count; ++i)
        if (! hasToken (queryDeviceString (devices[(size_t) i], EGL_EXTENSIONS), "EGL_MESA_device_software"))
            return true;
    return false;
}

void prepareProcess (Acceleration acceleration)
{
    // The toolkit's own GL only serves a composited engine's frames.
    if (acceleration == Acceleration::never)
        setenv ("GDK_GL", "disable", 1);
}

WebKitWebContext* newContext (Acceleration acceleration)
{
    // The engine's UI side opens its GL display once, while the context is made. Without
    // acceleration it never draws with it, so it finds no EGL vendor and goes on without; the web
    // process, which needs EGL, starts later with the environment as it was.
    std::optional<std::string> vendors;
    const bool withoutGl = acceleration == Acceleration::never;
    if (withoutGl)
    {
        if (const char* value = std::getenv (eglVendorList))
            vendors = value;
        setenv (eglVendorList, noEglVendors, 1);
    }
    // Nothing is written to disk: no cache, no cookies, no local storage outside this process.
    auto* context = webkit_web_context_new_ephemeral();
    if (withoutGl)
    {
        if (vendors)
            setenv (eglVendorList, vendors->c_str(), 1);
        else
            unsetenv (eglVendorList);
    }
    // The page's files come from memory and are loaded once: caching them again only costs.
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

void applyTo (WebKitWebView* view, Acceleration acceleration)
{
    if (acceleration == Acceleration::automatic)
        return;
    webkit_settings_set_hardware_acceleration_policy (webkit_web_view_get_settings (view), acceleration == Acceleration::always
                                                                                               ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                                               : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

const char* describe (Acceleration acceleration)
{
    switch (acceleration)
    {
        case Acceleration::always:
            return "always";
        case Acceleration::never:
            return "never";
        case Acceleration::automatic:
            break;
    }
    return "default";
}
} // namespace enginesettings
