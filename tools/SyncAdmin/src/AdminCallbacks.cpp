/*
 * Handles the signals of the GTK admin window: it logs in to a sync server, fills the user and
 * document lists, and runs the actions on their selected rows. Login gets its client from
 * syncadmin::CreateSyncClient; the list and row actions go through g_sync and do nothing while it
 * is null. Each list load stores its time, which the timer started after a successful login
 * compares with the clock to decide on a reload. Row actions copy ids and names out of the store
 * first, then call the server by id. A separate menu action starts a server program on this
 * machine.
 */
#include "AdminCallbacks.h"

#include "AdminStartup.h"
#include "DownloadName.h"
#include "MessageBox.h"
#include "UserDialog.h"

#include "FilePath.h"
#include "gui/Dialog.h"
#include "gui/FileDialog.h"
#include "gui/GuiGlobals.h"
#include "logger.h"
#include "support.h"
#include "sync/SyncClientAdmin.h"

#include <glib/gstdio.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

const guint kRefreshIntervalMs = 15000;
// A list is reloaded by the timer only when its last load is older than this.
const time_t kRefreshAgeSeconds = 14;

// Page positions in "notebook1". They must follow the page order of the window, or login opens the
// wrong page and the timer refreshes the wrong list.
const int kPageUsers = 1;
const int kPageFiles = 2;

// The static is built on first use, so the folder can be set at any point of start-up. An empty
// string means that no override is set.
std::string& ServerFolderOverride()
{
    static std::string folder;
    return folder;
}

// Stays 0 until a start succeeds. A failed start leaves the earlier value, and the value does not
// tell whether that process still runs.
int s_nLastServerPid = 0;

// Gives null while there is no main window, which includes the time after on_quit1_activate has
// cleared window1.
GtkWidget* Lookup(const char* name)
{
    return window1 ? lookup_widget(window1, name) : nullptr;
}

// The store is borrowed: the tree view keeps its reference, so callers must not unref it. The cast
// requires the view to sit directly on a GtkListStore, without a sort or filter model between
// them.
GtkListStore* StoreOf(const char* view)
{
    GtkWidget* widget = Lookup(view);
    return widget ? GTK_LIST_STORE(gtk_tree_view_get_model(GTK_TREE_VIEW(widget))) : nullptr;
}

// One selected row as the actions read it (columns 0 and 1).
struct RowRef {
    int id;
    std::string name;
};

// The selected rows of `view`, in store order, taken once when an action
// starts: what the action then works on does not move under it.
std::vector<RowRef> SelectedRows(const char* view)
{
    std::vector<RowRef> rows;
    GtkWidget* widget = Lookup(view);
    if (!widget)
        return rows;
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(widget));
    GtkTreeIter iter;
    // Testing each row works in both single and multiple selection mode;
    // gtk_tree_selection_get_selected cannot be used in the latter.
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
        if (!gtk_tree_selection_iter_is_selected(selection, &iter))
            continue;
        int id = -1;
        gchar* name = nullptr;
        // GTK hands out a new copy of the string, hence the g_free below. A cell without text
        // gives null, which is stored as an empty name.
        gtk_tree_model_get(model, &iter, 0, &id, 1, &name, -1);
        rows.push_back({id, name ? name : ""});
        g_free(name);
    }
    return rows;
}

// A missing view counts as empty.
bool StoreIsEmpty(const char* view)
{
    GtkListStore* store = StoreOf(view);
    GtkTreeIter iter;
    return !store || !gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &iter);
}

// The text belongs to the entry and may change with it, so callers copy it into a std::string. A
// missing entry reads as empty and so runs into the callers' checks for empty input.
const char* EntryText(const char* name)
{
    GtkWidget* entry = Lookup(name);
    return entry ? gtk_entry_get_text(GTK_ENTRY(entry)) : "";
}

void Message(const char* text)
{
    gtkMessageBox(text, window1);
}

std::string ErrorText(const std::string& error)
{
    return error.empty() ? std::string(_tr("Invalid reply from server")) : error;
}

// The delete actions of both lists: ask, then delete the rows selected when
// the action started, stopping at the first failure.
void DeleteSelected(const char* view, const char* question, bool (SyncClientAdmin::*remove)(int, std::string&),
                    void (*reload)())
{
    if (!g_sync)
        return;
    // With nothing listed there is nothing to ask about, so the action serves as a refresh.
    if (StoreIsEmpty(view)) {
        reload();
        return;
    }
    std::vector<RowRef> rows = SelectedRows(view);
    if (gtkMessageBox(question, window1, GTK_BUTTONS_YES_NO) != GTK_RESPONSE_YES)
        return;
    for (const RowRef& row : rows) {
        std::string error;
        // If the second of three rows fails, the first is already deleted on the server and the
        // third is not tried. The view is not reloaded here, so it shows the old rows until the
        // next load.
        if (!(g_sync.get()->*remove)(row.id, error)) {
            ShowClientError(error);
            return;
        }
    }
    reload();
}

// The label is translated here, so callers pass the untranslated text. Actions are connected with
// null data and must not depend on it.
void AddMenuItem(GtkWidget* menu, const char* label, GCallback action)
{
    GtkWidget* item = gtk_menu_item_new_with_label(_tr(label));
    g_signal_connect(item, "activate", action, nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

// A new popup for `view` at the pointer; the previous popup of the view goes.
void PopupMenu(GtkWidget* view, GdkEventButton* event, GtkWidget* menu)
{
    gtk_widget_show_all(menu);
    // The view owns the menu through this key. Setting the key again runs the lambda on the old
    // menu, and so does the end of the view. The sunk reference is the one that the lambda drops
    // after destroying the widget.
    g_object_set_data_full(G_OBJECT(view), "ZtContextMenu", g_object_ref_sink(menu), [](gpointer m) {
        gtk_widget_destroy(GTK_WIDGET(m));
        g_object_unref(m);
    });
    gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
}

}  // namespace

void on_quit1_activate(GtkWidget* /*widget*/, gpointer /*data*/)
{
    // Cleared before the main loop ends, so that a callback still to run finds no widgets through
    // Lookup.
    window1 = nullptr;
    gtk_main_quit();
}

gboolean on_window_delete_event(GtkWidget* /*widget*/, GdkEvent* /*event*/, gpointer /*data*/)
{
    // FALSE lets GTK go on with its default, which destroys the window.
    return FALSE;
}

gboolean dlg_keyboard_handler(GtkWidget* /*widget*/, GdkEventKey* /*event*/, gpointer /*data*/)
{
    return FALSE;
}

void ShowClientError(const std::string& error)
{
    Message(ErrorText(error).c_str());
}

void on_login_clicked(GtkButton* /*button*/, gpointer /*data*/)
{
    std::string host = EntryText("login_server");
    if (host.empty()) {
        Message(_tr("Invalid host name!"));
        return;
    }
    std::string port = EntryText("login_port");
    // atoi gives 0 for text without leading digits, so "abc" is rejected here together with "0"
    // and "-5".
    int portValue = atoi(port.c_str());
    if (port.empty() || portValue <= 0) {
        Message(_tr("Invalid port!"));
        return;
    }
    std::string password = EntryText("login_pass");
    if (password.empty()) {
        Message(_tr("Empty password!"));
        return;
    }
    SyncClientAdmin* client = syncadmin::CreateSyncClient();
    // The client must have its server and credentials before Login is called below.
    client->SetServer(host.c_str(), portValue, "admin", password.c_str());
    // The entry's copy is what stays; the local one is wiped now.
    OPENSSL_cleanse(&password[0], password.size());
    // Set before the login attempt, so host and port are kept even when it fails. The password is
    // not put in the settings.
    g_objIni.SetValue("Sync", "Host", host);
    g_objIni.SetValue("Sync", "Port", port);

    std::string error;
    if (!client->Login(error)) {
        ShowClientError(error);
        return;
    }
    GtkWidget* notebook = Lookup("notebook1");
    gtk_notebook_set_show_tabs(GTK_NOTEBOOK(notebook), TRUE);
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), kPageFiles);
    on_list_users();
    on_list_files();
    // A repeated login keeps the running timer instead of adding a second one.
    if (g_nRefreshTimerID == 0)
        g_nRefreshTimerID = g_timeout_add(kRefreshIntervalMs, refresh_data_list_timer, nullptr);
}

// Returns TRUE on every path. FALSE would remove the timer while g_nRefreshTimerID stays non-zero,
// and a later login would then not start a new one.
gboolean refresh_data_list_timer(gpointer /*data*/)
{
    // A box is open (perhaps the error of the last reload): its nested loop
    // must not stack a second one on it.
    if (Dialog::GetModalDepth() > 0)
        return TRUE;
    GtkWidget* notebook = Lookup("notebook1");
    if (!notebook)
        return TRUE;
    time_t now = time(nullptr);
    int page = gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook));
    // A load finished 15 seconds ago is older than 14, so the list is reloaded. After a manual
    // refresh 5 seconds ago this tick does nothing and the next one, at age 20, reloads. Only the
    // page in front is refreshed.
    if (page == kPageUsers && now - g_nTimeUserListLoaded > kRefreshAgeSeconds)
        on_list_users();
    else if (page == kPageFiles && now - g_nTimeFileListLoaded > kRefreshAgeSeconds)
        on_list_files();
    return TRUE;
}

namespace {

// Loads one list: a failure is shown (the translated prefix names the
// list), the load time is recorded either way, and the view's store is
// emptied for the records the call delivered (`store` is null without the
// view).
template <class Record>
std::vector<Record> LoadList(bool (SyncClientAdmin::*list)(std::vector<Record>&, std::string&), const char* prefix,
                             time_t& loaded, const char* view, GtkListStore*& store)
{
    std::vector<Record> records;
    std::string error;
    if (!(g_sync.get()->*list)(records, error))
        Message((std::string(prefix) + "\n" + ErrorText(error)).c_str());
    // Taken after the error box is closed, so the age counts from then. If it closes 3 seconds
    // before a tick, that tick does not bring the same error straight back.
    loaded = time(nullptr);
    // Looked up only now, because the box above runs a nested loop in which the window can go
    // away.
    store = StoreOf(view);
    if (store)
        gtk_list_store_clear(store);
    return records;
}

}  // namespace

void on_list_users()
{
    if (!g_sync)
        return;
    GtkListStore* store = nullptr;
    const std::vector<SyncClientAdmin::UserInfo> users =
        LoadList(&SyncClientAdmin::ListUsers, _tr("Error listing users:"), g_nTimeUserListLoaded, "treeview4", store);
    // Without a view the store is null and the loop does not run.
    for (size_t i = 0; store && i < users.size(); i++) {
        GtkTreeIter iter;
        gtk_list_store_append(store, &iter);
        // The traffic is clamped because the column holds an int: 3000000000 is shown as
        // 2147483647 instead of wrapping to a negative number. The cast matters too, as a variadic
        // call does not convert to the column type. The final -1 ends the column list.
        gtk_list_store_set(store, &iter, 0, users[i].id, 1, users[i].name.c_str(), 2,
                           (gint)std::clamp<int64_t>(users[i].traffic, INT_MIN, INT_MAX), -1);
    }
}

void on_list_files()
{
    if (!g_sync)
        return;
    GtkListStore* store = nullptr;
    const std::vector<SyncClientAdmin::DocumentInfo> docs = LoadList(
        &SyncClientAdmin::ListDocuments, _tr("Error listing documents:"), g_nTimeFileListLoaded, "treeview5", store);
    for (size_t i = 0; store && i < docs.size(); i++) {
        GtkTreeIter iter;
        gtk_list_store_append(store, &iter);
        // Each value must have the C type of its column, since the variadic call cannot check it.
        // Id and name must stay in columns 0 and 1, where SelectedRows reads them.
        gtk_list_store_set(store, &iter, 0, docs[i].id, 1, docs[i].name.c_str(), 2, docs[i].size, 3,
                           docs[i].modified.c_str(), 4, docs[i].uid.c_str(), -1);
    }
}

gboolean on_user_ctx_menu_activate(GtkWidget* widget, GdkEventButton* event, gpointer /*data*/)
{
    // Button 3 is the right button. Other presses return FALSE, so the tree view still handles
    // them and selects rows.
    if (event->button != 3)
        return FALSE;
    GtkWidget* menu = gtk_menu_new();
    AddMenuItem(menu, "Refresh List", G_CALLBACK(cb_on_user_refresh));
    AddMenuItem(menu, "Insert User", G_CALLBACK(cb_on_user_insert));
    AddMenuItem(menu, "Delete User", G_CALLBACK(cb_on_user_delete));
    AddMenuItem(menu, "Change Password", G_CALLBACK(cb_on_user_change_pass));
    PopupMenu(widget, event, menu);
    // TRUE keeps the press from the tree view's own handler, so the selection stays as it was. The
    // menu works on the selected rows, not on the row under the pointer.
    return TRUE;
}

gboolean on_file_ctx_menu_activate(GtkWidget* widget, GdkEventButton* event, gpointer /*data*/)
{
    if (event->button != 3)
        return FALSE;
    GtkWidget* menu = gtk_menu_new();
    AddMenuItem(menu, "Refresh List", G_CALLBACK(cb_on_file_list_refresh));
    AddMenuItem(menu, "Delete Document", G_CALLBACK(cb_on_document_delete));
    AddMenuItem(menu, "Download Document", G_CALLBACK(cb_on_document_download));
    PopupMenu(widget, event, menu);
    return TRUE;
}

gboolean on_tree_button_press(GtkWidget* /*widget*/, GdkEventButton* /*event*/, gpointer /*data*/)
{
    return FALSE;
}

gboolean file_list_keyboard_handler(GtkWidget* /*widget*/, GdkEventKey* event, gpointer /*data*/)
{
    // Only Delete without modifiers counts; Shift+Delete is passed on. The default mask leaves out
    // Caps Lock and Num Lock, so these do not get in the way.
    if (event->keyval == GDK_KEY_Delete && (event->state & gtk_accelerator_get_default_mod_mask()) == 0) {
        // Null arguments are fine here because the callback uses neither of them.
        cb_on_document_delete(nullptr, nullptr);
        return TRUE;
    }
    return FALSE;
}

void cb_on_user_refresh(GtkMenuItem* /*item*/, gpointer /*data*/)
{
    on_list_users();
}

void cb_on_user_insert(GtkMenuItem* /*item*/, gpointer /*data*/)
{
    if (!g_sync)
        return;
    UserDialog dlg;
    if (dlg.ShowModal() == GTK_RESPONSE_OK) {
        std::string name = dlg.GetUser();
        std::string password = dlg.GetPassword();
        // Both names are refused before the server is asked. The comparison is exact, so "Admin"
        // is passed on to CreateUser.
        if (name.empty()) {
            Message(_tr("Invalid user name!"));
        } else if (name == "admin") {
            Message(_tr("Can not add admin user!"));
        } else {
            std::string error;
            // A negative result means failure; the list is reloaded only after success.
            if (g_sync->CreateUser(name.c_str(), password.c_str(), error) < 0)
                ShowClientError(error);
            else
                on_list_users();
        }
        // Placed after the branches so that the local copy is wiped whether the name was refused,
        // the call failed or the user was created.
        if (!password.empty())
            OPENSSL_cleanse(&password[0], password.size());
    }
    // Reached after OK and after cancel, once a possible error message has been shown.
    dlg.Destroy();
}

void cb_on_user_delete(GtkMenuItem* /*item*/, gpointer /*data*/)
{
    DeleteSelected("treeview4", _tr("Are you sure you want to delete selected user?"), &SyncClientAdmin::DeleteUser,
                   on_list_users);
}

void cb_on_user_change_pass(GtkMenuItem* /*item*/, gpointer /*data*/)
{
    if (!g_sync)
        return;
    std::vector<RowRef> rows = SelectedRows("treeview4");
    if (rows.empty())
        return;
    UserDialog dlg;
    // Only the first selected row, in store order, is changed, even when several are selected.
    dlg.SetUser(rows[0].name.c_str(), false);
    if (dlg.ShowModal() == GTK_RESPONSE_OK) {
        std::string error;
        if (!g_sync->SetUserPassword(rows[0].id, dlg.GetUser(), dlg.GetPassword(), error))
            ShowClientError(error);
    }
    dlg.Destroy();
}

void cb_on_file_list_refresh(GtkMenuItem* /*item*/, gpointer /*data*/)
{
    on_list_files();
}

void cb_on_document_delete(GtkMenuItem* /*item*/, gpointer /*data*/)
{
    // This one question is not translated.
    DeleteSelected("treeview5", "Are you sure you want to delete selected document?", &SyncClientAdmin::DeleteDocument,
                   on_list_files);
}

void cb_on_document_download(GtkMenuItem* /*item*/, gpointer /*data*/)
{
    if (!g_sync)
        return;
    // The loop runs over a copy of the selection, so a list reloaded in the meantime does not
    // affect it. Each document gets its own dialog. Cancelling the first of three still asks for
    // the other two, but a failed download of the second ends the loop.
    for (const RowRef& row : SelectedRows("treeview5")) {
        FileDialog dlg(false, false, false, nullptr, window1, false);
        // The name comes from the server, so it goes through SafeDownloadName before it is offered
        // as a local file name.
        dlg.SetFilename(SafeDownloadName(row.name.c_str()).c_str());
        if (!dlg.DoModal())
            continue;
        // Confirmed without a local file name: taken as a cancel.
        const char* path = dlg.GetFilename();
        if (!path || !*path)
            continue;
        std::string error;
        if (!g_sync->DownloadDocument(row.id, path, error, false)) {
            ShowClientError(error);
            return;
        }
    }
}

void SetServerProgramFolder(const std::string& folder)
{
    // Kept as given; GetServerProgramFolder adds the slash on reading. An empty folder brings back
    // the application's own.
    ServerFolderOverride() = folder;
}

// Each call rewrites the same static string, so a caller that keeps the result should copy it, as
// on_menu_sync_server does. The closing slash lets callers append a file name directly:
// "/srv/sync" becomes "/srv/sync/", and "/srv/sync/" stays as it is.
const std::string& GetServerProgramFolder()
{
    static std::string folder;
    folder = ServerFolderOverride().empty() ? GetAppDir() : ServerFolderOverride();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

int GetLastServerPid()
{
    return s_nLastServerPid;
}

void on_menu_sync_server(GtkButton* /*button*/, gpointer /*data*/)
{
    std::string folder = GetServerProgramFolder();
    std::string program = folder + "ZtSyncServer";
    // Checked ahead of the spawn so that a missing or non-executable program gives the user a
    // message; a failure of the spawn itself is only logged.
    if (g_access(program.c_str(), X_OK) != 0) {
        Message(_tr("ZtSyncServer program not found!"));
        return;
    }
    xLog(LOG_DEBUG, "Start server process for: %s\n", program.c_str());
    // An argument vector, never a command line: no shell reads the path.
    gchar* argv[] = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>("--log_screen"), const_cast<gchar*>("4"),
                     nullptr};
    GPid pid = 0;
    GError* err = nullptr;
    // The program's folder becomes its working directory, so relative paths in the server start
    // there. G_SPAWN_DEFAULT does not search PATH and leaves reaping the child to GLib, so no
    // child watch is needed.
    if (!g_spawn_async(folder.c_str(), argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, &err)) {
        xLog(LOG_ERROR, "Starting the server failed: %s\n", err ? err->message : "");
        g_clear_error(&err);
        return;
    }
    s_nLastServerPid = (int)pid;
}

// Sets `out` in every case. On false it holds the unconverted bytes, or is empty for null, so a
// caller that needs valid UTF-8 must test the result.
bool LocaleToUtf8(const char* text, std::string& out)
{
    gchar* converted = text ? g_locale_to_utf8(text, -1, nullptr, nullptr, nullptr) : nullptr;
    if (!converted) {
        out = text ? text : "";
        return false;
    }
    out = converted;
    g_free(converted);
    return true;
}
