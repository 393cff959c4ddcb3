/*
 * Builds the main window as a notebook with hidden tabs: a login page, a user list and a file
 * list. Create first builds the widget tree and registers the widgets by name, then OnCreate looks
 * the entries up by those names and fills them from the settings. User actions leave this code
 * through signals connected to the free functions of AdminCallbacks. The list stores start empty;
 * only their column layout is fixed here.
 */
#include "MainWindow.h"

#include "AdminCallbacks.h"
#include "gui/GuiGlobals.h"
#include "support.h"

namespace {

// One visible list column: its untranslated title, the index of the store column it shows, and its
// width in pixels.
struct ColumnSpec {
    const char* title;
    int column;
    int width;
};

// The indexes must match the types of the stores made in create_main_win. The user store has a
// third, integer column that is not listed here and so is not shown.
const ColumnSpec kUserColumns[] = {{"ID", 0, 40}, {"User Name", 1, 200}};
const ColumnSpec kFileColumns[] = {
    {"ID", 0, 40}, {"File", 1, 140}, {"Size", 2, 50}, {"Modified", 3, 110}, {"UID", 4, 110}};

// Places a child in one grid row across `span` columns, stretched to the full width. The side
// margins are fixed at 20 pixels; only the vertical one is chosen by the caller.
void AttachCell(GtkWidget* grid, GtkWidget* child, int column, int row, int span, int ypad)
{
    gtk_widget_set_hexpand(child, TRUE);
    gtk_widget_set_halign(child, GTK_ALIGN_FILL);
    gtk_widget_set_margin_start(child, 20);
    gtk_widget_set_margin_end(child, 20);
    gtk_widget_set_margin_top(child, ypad);
    gtk_widget_set_margin_bottom(child, ypad);
    gtk_grid_attach(GTK_GRID(grid), child, column, row, span, 1);
}

// Adds a label in column 0 and an entry in column 1. The label text is translated here, so callers
// pass the untranslated text. Returns the entry, which the caller needs to register it by name.
GtkWidget* AddLoginRow(GtkWidget* grid, int row, const char* label, bool password)
{
    GtkWidget* text = gtk_label_new(_tr(label));
    gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
    gtk_label_set_yalign(GTK_LABEL(text), 0.5f);
    AttachCell(grid, text, 0, row, 1, 2);
    GtkWidget* entry = gtk_entry_new();
    // Enter in the entry activates the window's default widget, which create_main_win sets to the
    // login button.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    if (password)
        gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    AttachCell(grid, entry, 1, row, 1, 2);
    return entry;
}

// Takes over the caller's reference to the store. N is deduced from the column array, so a new
// array row gives a new column with no count to change. Returns the tree view, not the scrolled
// window around it; the caller gets that with gtk_widget_get_parent.
template <size_t N>
GtkWidget* CreateListPage(GtkListStore* store, const ColumnSpec (&columns)[N])
{
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // The view holds its own reference, so after this the store lives exactly as long as the view
    // uses it.
    g_object_unref(store);
    gtk_widget_set_size_request(view, -1, 150);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), GTK_SELECTION_MULTIPLE);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), TRUE);
    gtk_tree_view_set_headers_clickable(GTK_TREE_VIEW(view), TRUE);
    // Otherwise typing in the list would open GTK's interactive search box.
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
    for (const ColumnSpec& def : columns) {
        GtkCellRenderer* cell = gtk_cell_renderer_text_new();
        GtkTreeViewColumn* col =
            gtk_tree_view_column_new_with_attributes(_tr(def.title), cell, "text", def.column, nullptr);
        gtk_tree_view_column_set_clickable(col, TRUE);
        gtk_tree_view_column_set_resizable(col, TRUE);
        // The width comes from the table and does not follow the content; the user can still drag
        // it, as the column is resizable.
        gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(col, def.width);
        gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
    }
    // A tree view scrolls by itself, so GTK adds it without a viewport between. That makes the
    // scrolled window its direct parent, which create_main_win relies on.
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    return view;
}

}  // namespace

// The order matters: OnCreate finds the entries by the names create_main_win registers. The focus
// goes to the password because server and port are already filled in.
void MainWindow::Create()
{
    m_pWindow = create_main_win();
    OnCreate();
    gtk_widget_show_all(m_pWindow);
    gtk_widget_grab_focus(lookup_widget(m_pWindow, "login_pass"));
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
    // Without tabs the user cannot click through to the lists before logging in; the page is
    // changed by code.
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(notebook1), FALSE);
    gtk_box_pack_start(GTK_BOX(vbox1), notebook1, TRUE, TRUE, 0);

    // Page 0: login.
    GtkWidget* grid = gtk_grid_new();
    GtkWidget* start = gtk_button_new_with_mnemonic(_tr("_Start Local Server"));
    gtk_widget_set_hexpand(start, TRUE);
    gtk_widget_set_margin_start(start, 20);
    gtk_widget_set_margin_end(start, 20);
    gtk_widget_set_margin_top(start, 20);
    gtk_widget_set_margin_bottom(start, 20);
    gtk_grid_attach(GTK_GRID(grid), start, 0, 0, 2, 1);
    GtkWidget* server = AddLoginRow(grid, 1, "Sync Server:", false);
    GtkWidget* port = AddLoginRow(grid, 2, "Port:", false);
    GtkWidget* pass = AddLoginRow(grid, 3, "Admin Password:", true);
    GtkWidget* login = gtk_button_new_with_mnemonic(_tr("_Login"));
    AttachCell(grid, login, 1, 4, 1, 2);
    // GTK accepts a widget as the window's default only when it can be one, so this must precede
    // gtk_window_set_default.
    gtk_widget_set_can_default(login, TRUE);
    gtk_window_set_default(GTK_WINDOW(window), login);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook1), grid, gtk_label_new(_tr("Login")));

    // Pages 1 and 2: the lists.
    GtkWidget* users = CreateListPage(gtk_list_store_new(3, G_TYPE_INT, G_TYPE_STRING, G_TYPE_INT), kUserColumns);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook1), gtk_widget_get_parent(users), gtk_label_new(_tr("Users")));
    GtkWidget* files = CreateListPage(
        gtk_list_store_new(5, G_TYPE_INT, G_TYPE_STRING, G_TYPE_INT, G_TYPE_STRING, G_TYPE_STRING), kFileColumns);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook1), gtk_widget_get_parent(files), gtk_label_new(_tr("Files")));

    // GObject treats "-" and "_" in signal names alike, so both spellings used here and in
    // OnCreate work.
    g_signal_connect(users, "button-release-event", G_CALLBACK(on_user_ctx_menu_activate), nullptr);
    g_signal_connect(users, "button-press-event", G_CALLBACK(on_tree_button_press), nullptr);
    g_signal_connect(files, "button-release-event", G_CALLBACK(on_file_ctx_menu_activate), nullptr);
    g_signal_connect(files, "key_press_event", G_CALLBACK(file_list_keyboard_handler), nullptr);
    g_signal_connect(login, "clicked", G_CALLBACK(on_login_clicked), nullptr);
    g_signal_connect(start, "clicked", G_CALLBACK(on_menu_sync_server), nullptr);

    // These names are the keys for lookup_widget. "login_pass" is used in Create, "login_server"
    // and "login_port" in OnCreate, so a name must be changed in both places.
    hookup_widget(window, window, "window1");
    hookup_widget(window, vbox1, "vbox1");
    hookup_widget(window, notebook1, "notebook1");
    hookup_widget(window, server, "login_server");
    hookup_widget(window, port, "login_port");
    hookup_widget(window, pass, "login_pass");
    hookup_widget(window, users, "treeview4");
    hookup_widget(window, files, "treeview5");
    hookup_widget(window, start, "start_server_button");
    hookup_widget(window, login, "login_button");
    return window;
}

void MainWindow::OnCreate()
{
    // The shared pointer to the main window; message boxes and the user dialog take it as their
    // parent.
    window1 = m_pWindow;
    g_signal_connect(m_pWindow, "destroy", G_CALLBACK(on_quit1_activate), nullptr);
    g_signal_connect(m_pWindow, "delete_event", G_CALLBACK(on_window_delete_event), nullptr);
    g_signal_connect(m_pWindow, "key_press_event", G_CALLBACK(dlg_keyboard_handler), nullptr);
    // Read, then switched off: keep-above stays off in every run.
    g_objIni.GetValue("Settings", "AlwaysOnTop", g_bAlwaysOnTop, 0);
    g_bAlwaysOnTop = 0;
    g_objIni.GetValue("Sync", "Host", m_strHost, "localhost");
    g_objIni.GetValue("Sync", "Port", m_strPort, "57201");
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(m_pWindow, "login_server")), m_strHost.c_str());
    gtk_entry_set_text(GTK_ENTRY(lookup_widget(m_pWindow, "login_port")), m_strPort.c_str());
}
