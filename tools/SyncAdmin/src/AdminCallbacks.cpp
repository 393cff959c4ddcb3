#include "AdminCallbacks.h"

#include "gui/GuiGlobals.h"

void on_quit1_activate(GtkWidget* /*widget*/, gpointer /*data*/)
{
    window1 = nullptr;
    gtk_main_quit();
}

gboolean on_window_delete_event(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer /*data*/)
{
    return FALSE;
}

gboolean dlg_keyboard_handler(GtkWidget* /*widget*/, GdkEventKey* /*event*/, gpointer /*data*/)
{
    return FALSE;
}
