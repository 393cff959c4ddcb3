/*
 * Keeps named widgets in the GObject data of a top-level widget and finds them again by climbing
 * to that top from a widget below it.
 */
#include "support.h"

GtkWidget* lookup_widget(GtkWidget* widget, const char* name)
{
    GtkWidget* parent;
    for (;;) {
        if (GTK_IS_MENU(widget))
            parent = gtk_menu_get_attach_widget(GTK_MENU(widget));
        else
            parent = gtk_widget_get_parent(widget);
        // Reached also for a menu that is attached to nothing, so such a menu can still climb
        // through its stored key.
        if (!parent)
            parent = (GtkWidget*)g_object_get_data(G_OBJECT(widget), "GladeParentKey");
        if (parent == nullptr)
            break;
        widget = parent;
    }
    GtkWidget* found = (GtkWidget*)g_object_get_data(G_OBJECT(widget), name);
    if (!found)
        g_warning("Widget not found: %s", name);
    return found;
}

void hookup_widget(GtkWidget* top, GtkWidget* widget, const char* name)
{
    // The top itself holds no reference on itself (it would never go away).
    if (widget == top)
        g_object_set_data(G_OBJECT(top), name, widget);
    else
        g_object_set_data_full(G_OBJECT(top), name, g_object_ref(widget), g_object_unref);
}
