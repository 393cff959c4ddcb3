#include "MainWindow.h"

#include "AdminCallbacks.h"
#include "gui/GuiGlobals.h"
#include "support.h"

void MainWindow::Create()
{
    m_pWindow = create_main_win();
    OnCreate();
    gtk_widget_show_all(m_pWindow);
}

GtkWidget* MainWindow::create_main_win()
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The program's name, not translated.
    gtk_window_set_title(GTK_WINDOW(window), "Tarvolix Plus Sync Admin");
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 350);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accel);
    g_object_unref(accel);
    GtkWidget* vbox1 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), vbox1);
    GtkWidget* notebook1 = gtk_notebook_new();
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(notebook1), FALSE);
    gtk_box_pack_start(GTK_BOX(vbox1), notebook1, TRUE, TRUE, 0);
    hookup_widget(window, window, "window1");
    hookup_widget(window, vbox1, "vbox1");
    hookup_widget(window, notebook1, "notebook1");
    return window;
}

void MainWindow::OnCreate()
{
    window1 = m_pWindow;
    g_signal_connect(m_pWindow, "destroy", G_CALLBACK(on_quit1_activate), nullptr);
    g_signal_connect(m_pWindow, "delete_event", G_CALLBACK(on_window_delete_event), nullptr);
    g_signal_connect(m_pWindow, "key_press_event", G_CALLBACK(dlg_keyboard_handler), nullptr);
    // Read, then switched off: keep-above stays off in every run.
    g_objIni.GetValue("Settings", "AlwaysOnTop", g_bAlwaysOnTop, 0);
    g_bAlwaysOnTop = 0;
    g_objIni.GetValue("Sync", "Host", m_strHost, "localhost");
    g_objIni.GetValue("Sync", "Port", m_strPort, "57201");
}
