// Signal handlers and actions of the main window. Every action that talks to
// the server reports a failure in one message box with the client's error
// text. Actions work on the rows selected when they start.
// Thread-safety: GUI thread only (GTK calls them).
#pragma once

#include <gtk/gtk.h>

#include <string>

// "destroy" of the main window: ends the GTK main loop.
void on_quit1_activate(GtkWidget* widget, gpointer data);
// "delete_event": false, so closing the window destroys it.
gboolean on_window_delete_event(GtkWidget* widget, GdkEvent* event, gpointer data);
// "key_press_event" of the main window: no key of its own (false).
gboolean dlg_keyboard_handler(GtkWidget* widget, GdkEventKey* event, gpointer data);

// "_Login": checks the entries, logs in, shows the lists and starts the
// refresh timer once.
void on_login_clicked(GtkButton* button, gpointer data);
// "_Start Local Server": starts ZtSyncServer from this program's folder with
// "--log_screen 4", that folder as working folder; does not wait for it.
void on_menu_sync_server(GtkButton* button, gpointer data);
// Every 15 s: reloads the visible list when its last load is more than 14 s
// old; nothing while a modal dialog or message box runs. Returns true.
gboolean refresh_data_list_timer(gpointer data);

// Reload one list from the server (nothing before the first login).
void on_list_users();
void on_list_files();

// Context menus of the two list views (mouse button 3 released).
gboolean on_user_ctx_menu_activate(GtkWidget* widget, GdkEventButton* event, gpointer data);
gboolean on_file_ctx_menu_activate(GtkWidget* widget, GdkEventButton* event, gpointer data);
gboolean on_tree_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data);
// Delete without modifiers on the documents view deletes the selected ones.
gboolean file_list_keyboard_handler(GtkWidget* widget, GdkEventKey* event, gpointer data);

// Menu actions.
void cb_on_user_refresh(GtkMenuItem* item, gpointer data);
void cb_on_user_insert(GtkMenuItem* item, gpointer data);
void cb_on_user_delete(GtkMenuItem* item, gpointer data);
void cb_on_user_change_pass(GtkMenuItem* item, gpointer data);
void cb_on_file_list_refresh(GtkMenuItem* item, gpointer data);
void cb_on_document_delete(GtkMenuItem* item, gpointer data);
void cb_on_document_download(GtkMenuItem* item, gpointer data);

// A client error in a message box; an empty text is shown as "Invalid reply
// from server".
void ShowClientError(const std::string& error);

// The folder the server program is started from (this program's own folder,
// ending with "/"); tests point it elsewhere. An empty text restores it.
void SetServerProgramFolder(const std::string& folder);
const std::string& GetServerProgramFolder();
// Process id of the last server started (0 before any start).
int GetLastServerPid();

// Converts text of the system's character set to UTF-8; on failure `out`
// gets the text unchanged and the result is false.
bool LocaleToUtf8(const char* text, std::string& out);
