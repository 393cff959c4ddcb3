// Signal handlers of the main window.
// Thread-safety: GUI thread only (GTK calls them).
#pragma once

#include <gtk/gtk.h>

// "destroy" of the main window: ends the GTK main loop.
void on_quit1_activate(GtkWidget* widget, gpointer data);
// "delete_event": false, so closing the window destroys it.
gboolean on_window_delete_event(GtkWidget* widget, GdkEvent* event, gpointer data);
// "key_press_event" of the main window: no key of its own (false).
gboolean dlg_keyboard_handler(GtkWidget* widget, GdkEventKey* event, gpointer data);
