// Named widgets: every widget that code looks up later is attached to its
// top-level window under a name and found again by name from any widget
// inside that window.
// Thread-safety: GUI thread only.
#pragma once

#include <gtk/gtk.h>

// The widget stored under `name` on the top-level of `widget`. Climbing goes
// from a menu to the widget it is attached to, else to the parent, else to
// the widget stored under "GladeParentKey". Null, with the GLib warning
// "Widget not found: <name>", when the top holds no such name.
GtkWidget* lookup_widget(GtkWidget* widget, const char* name);

// Stores `widget` on `top` under `name` (a reference is held until `top`
// goes away, or the name is set again).
void hookup_widget(GtkWidget* top, GtkWidget* widget, const char* name);
