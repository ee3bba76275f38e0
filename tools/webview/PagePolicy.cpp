#include "PagePolicy.h"

#include <webkit2/webkit2.h>

#include <cstring>

namespace pagepolicy
{
namespace
{
#if WEBKIT_CHECK_VERSION(2, 42, 0)
// Engine features without a setting of their own, by the engine's names. LinkPreconnect governs
// not only <link rel=preconnect>: with it the engine opens a connection to a clicked link's
// target before the navigation gate has answered, even when the answer is no.
const char* const featuresOff[] = {
    "LinkPreconnect",
    "LinkPreconnectEarlyHints",
    "LinkDNSPrefetch",
    "LinkPrefetch",
    "LinkPreload",
    "BeaconAPI",
    "WebSocket",
    "ServiceWorkers",
    "SharedWorker",
    "PrivateClickMeasurement",
    "Gamepads",
    "GeolocationAPI",
    "Notifications",
    "MediaDevices",
    "ScreenCapture",
    "AsyncClipboardAPI",
    "WebCodecsAudio",
    "WebCodecsVideo",
};

void switchOffFeatures (WebKitSettings* settings)
{
    auto* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length (features); ++i)
    {
        auto* feature = webkit_feature_list_get (features, i);
        for (const auto* name : featuresOff)
            if (std::strcmp (webkit_feature_get_identifier (feature), name) == 0)
                webkit_settings_set_feature_enabled (settings, feature, FALSE);
    }
    webkit_feature_list_unref (features);
}
#endif
} // namespace

void restrictFeatures (WebKitSettings* settings)
{
    // Hyperlink auditing and DNS prefetching have settings, but the engine ignores them now:
    // pings are stopped by the policy (connect-src), prefetching by the features below.
    g_object_set (settings, "enable-webgl", FALSE, "enable-webaudio", FALSE, "enable-media", FALSE, "enable-media-stream", FALSE,
                  "enable-mediasource", FALSE, "enable-encrypted-media", FALSE, "enable-webrtc", FALSE, "enable-media-capabilities",
                  FALSE, "enable-html5-database", FALSE, "enable-fullscreen", FALSE, nullptr);
#if WEBKIT_CHECK_VERSION(2, 42, 0)
    switchOffFeatures (settings);
#endif
}
} // namespace pagepolicy
