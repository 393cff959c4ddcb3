// Screenshots of GTK windows in tests: waits until the window has drawn
// itself (a "draw" after a queued redraw, bounded in time), then reads its
// pixels back from the X server and writes them as PNG.
// Header-only and GTK-based: only the administration program's tests include
// it. Thread-safety: GUI thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace gtkshot {

// Runs the main loop until `widget` has drawn after a queued redraw, or
// `ms` pass. True when it drew.
inline bool WaitForDraw(GtkWidget* widget, int ms = 5000)
{
    bool drawn = false;
    bool late = false;
    gulong id = g_signal_connect_after(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
                                           *static_cast<bool*>(flag) = true;
                                           return FALSE;
                                       }),
                                       &drawn);
    guint timer = g_timeout_add((guint)ms,
                                +[](gpointer flag) -> gboolean {
                                    *static_cast<bool*>(flag) = true;
                                    return G_SOURCE_REMOVE;
                                },
                                &late);
    gtk_widget_queue_draw(widget);
    while (!drawn && !late)
        gtk_main_iteration_do(TRUE);
    if (!late)
        g_source_remove(timer);
    g_signal_handler_disconnect(widget, id);
    gdk_display_sync(gtk_widget_get_display(widget));
    while (gtk_events_pending())
        gtk_main_iteration();
    return drawn;
}

// Writes the top-level `window` as PNG to `path`; false (with `error`) when
// it has no pixels or the file cannot be written.
inline bool SavePng(GtkWidget* window, const std::string& path, std::string& error)
{
    if (!WaitForDraw(window)) {
        error = "window did not draw";
        return false;
    }
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) {
        error = "window not realized";
        return false;
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (!pixbuf) {
        error = "no pixels";
        return false;
    }
    GError* err = nullptr;
    bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &err, nullptr);
    if (!ok)
        error = err ? err->message : "save failed";
    g_clear_error(&err);
    g_object_unref(pixbuf);
    return ok;
}

}  // namespace gtkshot
