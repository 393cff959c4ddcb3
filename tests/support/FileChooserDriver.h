// Drives a file chooser in a real window in tests, as a user would: shows it
// (GTK's file chooser dialog, or the desktop's chooser, whose window is GTK's
// dialog when no desktop service offers one), waits until its file list has
// loaded, sorts and selects rows of that list, and presses its accept button.
// Every wait runs the GTK main loop and is bounded (10 s).
// Header-only and GTK-based: only the administration program's tests include
// it. Thread-safety: GUI thread only.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace chooserdrv {

// Runs the main loop until `done` holds or 10 s pass; `done`'s last answer.
inline bool RunUntil(const std::function<bool()>& done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        gtk_main_iteration_do(FALSE);
        if (!gtk_events_pending())
            g_usleep(1000);
    }
}

// Points a save chooser at folder/name, as a user typing there would; the
// chooser changes folders asynchronously, so this waits until it reports the
// path.
inline bool ChooseSavePath(GtkFileChooser* chooser, const std::string& folder, const char* name)
{
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, name);
    const std::string want = folder + "/" + name;
    return RunUntil([&] {
        gchar* path = gtk_file_chooser_get_filename(chooser);
        bool done = path && want == path;
        g_free(path);
        return done;
    });
}

// The visible window of `chooser`: the dialog itself, or the desktop chooser's
// stand-in dialog among the top-level windows. Null when none is shown.
inline GtkWidget* ChooserWindow(GtkFileChooser* chooser)
{
    if (GTK_IS_WIDGET(chooser))
        return gtk_widget_get_visible(GTK_WIDGET(chooser)) ? GTK_WIDGET(chooser) : nullptr;
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l && !found; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(windows);
    return found;
}

// Shows the chooser and returns its window once mapped (null when it never
// appears).
inline GtkWidget* Show(GtkFileChooser* chooser)
{
    if (GTK_IS_NATIVE_DIALOG(chooser))
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    else
        gtk_widget_show(GTK_WIDGET(chooser));
    GtkWidget* window = nullptr;
    RunUntil([&] {
        window = ChooserWindow(chooser);
        return window && gtk_widget_get_mapped(window);
    });
    return window;
}

// The model column that holds each row's GFile; -1 when there is none.
inline int FileColumn(GtkTreeModel* model)
{
    for (int i = 0; i < gtk_tree_model_get_n_columns(model); i++)
        if (gtk_tree_model_get_column_type(model, i) == G_TYPE_FILE)
            return i;
    return -1;
}

// The shown list of files inside `widget`: the mapped tree view whose rows
// are files.
inline GtkTreeView* FileList(GtkWidget* widget)
{
    if (GTK_IS_TREE_VIEW(widget) && gtk_widget_get_mapped(widget)) {
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(widget));
        if (model && FileColumn(model) >= 0)
            return GTK_TREE_VIEW(widget);
    }
    GtkTreeView* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* l = children; l && !found; l = l->next)
            found = FileList(GTK_WIDGET(l->data));
        g_list_free(children);
    }
    return found;
}

// Calls `visit` with each row's iterator and base name, in the list's order.
inline void ForEachListed(GtkTreeView* list, const std::function<void(GtkTreeIter*, const std::string&)>& visit)
{
    GtkTreeModel* model = gtk_tree_view_get_model(list);
    const int column = FileColumn(model);
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
        GFile* file = nullptr;
        gtk_tree_model_get(model, &iter, column, &file, -1);
        gchar* name = file ? g_file_get_basename(file) : nullptr;
        visit(&iter, name ? name : "");
        g_free(name);
        if (file)
            g_object_unref(file);
    }
}

// The base names the window's file list shows, in its order.
inline std::vector<std::string> Listed(GtkWidget* window)
{
    std::vector<std::string> out;
    if (GtkTreeView* list = FileList(window))
        ForEachListed(list, [&](GtkTreeIter*, const std::string& name) { out.push_back(name); });
    return out;
}

// Waits until the window lists exactly `names` (in any order).
inline bool WaitListed(GtkWidget* window, std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return RunUntil([&] {
        std::vector<std::string> shown = Listed(window);
        std::sort(shown.begin(), shown.end());
        return shown == names;
    });
}

// Clicks the list's first column header (the name) until the list is sorted
// by it in descending order.
inline bool SortByNameDescending(GtkWidget* window)
{
    GtkTreeView* list = FileList(window);
    GtkTreeViewColumn* column = list ? gtk_tree_view_get_column(list, 0) : nullptr;
    if (!column)
        return false;
    for (int i = 0; i < 3; i++) {
        if (gtk_tree_view_column_get_sort_indicator(column) &&
            gtk_tree_view_column_get_sort_order(column) == GTK_SORT_DESCENDING)
            return true;
        gtk_tree_view_column_clicked(column);
        RunUntil([] { return !gtk_events_pending(); });
    }
    return false;
}

// Selects exactly the listed rows named in `names`; their count.
inline int Select(GtkWidget* window, const std::vector<std::string>& names)
{
    GtkTreeView* list = FileList(window);
    if (!list)
        return 0;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(list);
    gtk_tree_selection_unselect_all(selection);
    int count = 0;
    ForEachListed(list, [&](GtkTreeIter* iter, const std::string& name) {
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            gtk_tree_selection_select_iter(selection, iter);
            count++;
        }
    });
    return count;
}

// Presses the window's accept button and waits for the chooser's response;
// GTK_RESPONSE_NONE when it gave none.
inline int Accept(GtkFileChooser* chooser, GtkWidget* window)
{
    int response = GTK_RESPONSE_NONE;
    GCallback seen = G_CALLBACK(+[](GObject*, int r, gpointer out) { *static_cast<int*>(out) = r; });
    gulong id = g_signal_connect(chooser, "response", seen, &response);
    GtkWidget* button = nullptr;
    for (int r : {GTK_RESPONSE_ACCEPT, GTK_RESPONSE_OK})
        if (!button)
            button = gtk_dialog_get_widget_for_response(GTK_DIALOG(window), r);
    if (button) {
        gtk_button_clicked(GTK_BUTTON(button));
        RunUntil([&] { return response != GTK_RESPONSE_NONE; });
    }
    g_signal_handler_disconnect(chooser, id);
    return response;
}

// Hides the chooser's window (as a run ends).
inline void Hide(GtkFileChooser* chooser)
{
    if (GTK_IS_NATIVE_DIALOG(chooser))
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
    else
        gtk_widget_hide(GTK_WIDGET(chooser));
}

}  // namespace chooserdrv
