/*
 * Opens the file named by the environment once, in append mode, and hands its stream to a draw
 * handler as user data. On each draw the handler reads the clip rectangles cairo was given, sums
 * their area and writes one line, flushed at once.
 */
#include "DamageLog.h"

#include <cstdio>
#include <cstdlib>

namespace damagelog
{
namespace
{
gboolean onDraw (GtkWidget*, cairo_t* cr, gpointer file)
{
    auto* out = static_cast<FILE*> (file);
    auto* list = cairo_copy_clip_rectangle_list (cr);
    double area = 0;
    if (list->status == CAIRO_STATUS_SUCCESS)
        for (int i = 0; i < list->num_rectangles; ++i)
            area += list->rectangles[i].width * list->rectangles[i].height;
    std::fprintf (out, "%lld %d %.0f", (long long) (g_get_monotonic_time() / 1000), list->num_rectangles, area);
    if (list->status == CAIRO_STATUS_SUCCESS)
        for (int i = 0; i < list->num_rectangles; ++i)
        {
            const auto& r = list->rectangles[i];
            std::fprintf (out, " %.0f,%.0f,%.0f,%.0f", r.x, r.y, r.width, r.height);
        }
    std::fputc ('\n', out);
    std::fflush (out);
    cairo_rectangle_list_destroy (list);
    // FALSE lets the view's own drawing and any other draw handlers run after the line is written.
    return FALSE;
}
} // namespace

void attachIfAsked (GtkWidget* view)
{
    const char* name = std::getenv ("GRUMBOLT_WEBVIEW_DAMAGE_LOG");
    if (name == nullptr || *name == '\0')
        return;
    if (auto* file = std::fopen (name, "a"))
        g_signal_connect (view, "draw", G_CALLBACK (onDraw), file);
}
} // namespace damagelog
