/*
 * Builds, runs and reads a file chooser in one of two modes, fixed for each dialog when it is
 * constructed. In GTK mode settings go straight to the live dialog and results are read back from
 * it, so they exist only until Close. In native mode filters, index, preset name and folder are
 * stored first, loaded into the chooser at the start of DoModal, and the confirmed result is
 * copied into members that outlive the chooser. Filters must be added after construction, which
 * empties the shared lists, and before SetFilename, which picks the current filter from them.
 */
#include "gui/FileDialog.h"

#include "FilePath.h"
#include "gui/Dialog.h"
#include "gui/GuiGlobals.h"
#include "logger.h"

#include <algorithm>
#include <cassert>
#include <cstring>

// Entry i of both lists describes one filter, and PrepareNativeRun adds them to the chooser in
// this order. A filter's position in the chooser is therefore also its index here, which
// KeepNativeResult and WithFilterExtension rely on.
std::vector<std::string> g_lstFmtNames;
std::vector<std::string> g_lstFmtWildcards;

namespace {

// One runner shared by all dialogs, created empty on first use. While it is empty, DoModal takes
// DefaultRun.
FileDialog::Runner& CurrentRunner()
{
    static FileDialog::Runner runner;
    return runner;
}

int DefaultRun(GtkFileChooser* chooser)
{
    // GtkFileChooserDialog is a GtkDialog, but GtkFileChooserNative is not and needs its own run
    // call. RunModal counts the modal depth itself; the native branch has to hold a scope of its
    // own.
    if (GTK_IS_DIALOG(chooser))
        return Dialog::RunModal(GTK_DIALOG(chooser));
    Dialog::ModalScope scope;
    return gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
}

bool IsConfirm(int response)
{
    // The GTK dialog is built with GTK_RESPONSE_OK on its confirm button, while the native chooser
    // reports GTK_RESPONSE_ACCEPT.
    return response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_OK;
}

bool IsNativeFilter(int index)
{
    // SetCurFilter stores its index unchecked in native mode, so it can be negative or past the
    // end of the list.
    return index >= 0 && (size_t)index < g_lstFmtWildcards.size();
}

// A native pattern list without its first character: "*.html" gives ".html".
std::string WildcardTail(const std::string& wildcards)
{
    // substr(1) throws on an empty string, and AddFilter can store an empty pattern list.
    return wildcards.empty() ? std::string() : wildcards.substr(1);
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    // The length test comes first because the unsigned subtraction would wrap for a tail longer
    // than the text. An empty tail matches every text, so the filter "*" leaves a path unchanged.
    return tail.size() <= text.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The native save rule: the path takes the extension of filter `index`,
// appended unless the path already ends with it. A pattern list of several
// patterns ("*.ztd;*.ztdb") or with a wildcard after its first character
// ("*.*") names no extension; appending it would make a name nobody typed.
std::string WithFilterExtension(const std::string& path, int index)
{
    // Starts from the path's own extension. It stays in place when the index names no filter or
    // the filter names no single extension; the path already ends with it and comes back
    // unchanged.
    std::string ext = GetFileExt(path);
    if (IsNativeFilter(index)) {
        std::string forced = WildcardTail(g_lstFmtWildcards[index]);
        if (forced.find_first_of(";*?") == std::string::npos)
            ext = forced;
    }
    if (ext.size() < path.size() && EndsWith(path, ext))
        return path;
    return path + ext;
}

GtkFileFilter* NewNativeFilter(const std::string& name, const std::string& wildcards)
{
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    gchar** pieces = g_strsplit(wildcards.c_str(), ";", -1);
    // Empty pieces, as from "*.a;;*.b" or a trailing ";", add no pattern.
    for (gchar** p = pieces; *p; p++)
        if (**p)
            gtk_file_filter_add_pattern(filter, *p);
    g_strfreev(pieces);
    return filter;
}

void RemoveAllFilters(GtkFileChooser* chooser)
{
    // The list is a copy owned by the caller, so removing filters from the chooser does not
    // disturb the loop. Only the list cells are freed here; the filters belong to the chooser.
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* l = filters; l; l = l->next)
        gtk_file_chooser_remove_filter(chooser, GTK_FILE_FILTER(l->data));
    g_slist_free(filters);
}

// Every path the chooser reports, in the order it lists them.
void AppendChosenPaths(GtkFileChooser* chooser, std::vector<std::string>& out)
{
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* l = files; l; l = l->next)
        out.push_back(static_cast<const char*>(l->data));
    // The caller owns both the list and its strings; the strings were copied into `out` before
    // this frees them.
    g_slist_free_full(files, g_free);
}

// The 0-based position of the chooser's current filter; -1 without one.
int CurrentFilterIndex(GtkFileChooser* chooser)
{
    GtkFileFilter* current = gtk_file_chooser_get_filter(chooser);
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    // The search compares pointers, and g_slist_index also gives -1 when the filter is not in the
    // list.
    int index = current ? g_slist_index(filters, current) : -1;
    g_slist_free(filters);
    return index;
}

}  // namespace

FileDialog::Runner FileDialog::SetRunner(Runner runner)
{
    Runner previous = CurrentRunner();
    CurrentRunner() = std::move(runner);
    return previous;
}

FileDialog::FileDialog(bool open, bool folderMode, bool /*unused*/, const char* title, GtkWidget* parent, bool multiple)
    : m_pParent(parent ? parent : window1),
      m_bOpen(open),
      m_bFolderMode(folderMode),
      m_bMultiple(multiple),
      m_bNative(g_bUseNativeFileDlg != 0)
{
    m_strTitle = title ? title : (open ? _tr("Open File") : _tr("Save File"));
    // Must be read before CreateDialog, which applies m_bShowHidden to the new chooser.
    g_objIni.GetValue("Display", "FileDialogShowHidden", m_bShowHidden, false);
    CreateDialog();
    // Only the GTK dialog has a widget to fit to the main window's monitor. The second GetSize
    // replaces the requested numbers with those the window reports, for the second log line.
    if (m_pDialog) {
        int left = 0, top = 0, width = 0, height = 0;
        Dialog::GetSize(m_pDialog, left, top, width, height);
        Dialog::SetSize(m_pDialog, left, top, width, height, true);
        xLog(LOG_INFO, "FileDialog resize request to: %d,%d,%d,%d\n", left, top, width, height);
        Dialog::GetSize(m_pDialog, left, top, width, height);
        xLog(LOG_INFO, "FileDialog resized to: %d,%d,%d,%d\n", left, top, width, height);
    }
}

FileDialog::~FileDialog()
{
    // The two strings are members of their own and not part of the chooser, so they are freed
    // separately.
    Close();
    g_free(m_szFilename);
    g_free(m_szFolder);
}

void FileDialog::CreateDialog()
{
    GtkFileChooserAction action;
    if (m_bOpen)
        action = m_bFolderMode ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    else
        action = m_bFolderMode ? GTK_FILE_CHOOSER_ACTION_CREATE_FOLDER : GTK_FILE_CHOOSER_ACTION_SAVE;
    // The constructor has already tried window1; this is the last fallback before the dialog is
    // created without a parent.
    if (!m_pParent) {
        m_pParent = g_pWndTopLevel;
    }
    GtkWindow* parent = m_pParent ? GTK_WINDOW(m_pParent) : nullptr;
    if (m_bNative) {
        // Drops the filters of the previous native dialog. Read that dialog's GetFilename before
        // constructing another, since the extension rule looks the filter up in these lists.
        g_lstFmtNames.clear();
        g_lstFmtWildcards.clear();
        m_pNative = gtk_file_chooser_native_new(m_strTitle.c_str(), parent, action, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(m_pNative), TRUE);
        m_pChooser = GTK_FILE_CHOOSER(m_pNative);
    } else {
        const char* ok = m_bOpen ? "gtk-open" : "gtk-save";
        // The variable arguments are pairs of button label and response, ended by the null.
        m_pDialog = gtk_file_chooser_dialog_new(m_strTitle.c_str(), parent, action, "gtk-cancel", GTK_RESPONSE_CANCEL,
                                                ok, GTK_RESPONSE_OK, nullptr);
        SetModalDialogHints(m_pDialog, m_pParent);
        m_pChooser = GTK_FILE_CHOOSER(m_pDialog);
    }
    if (m_bOpen && m_bMultiple)
        gtk_file_chooser_set_select_multiple(m_pChooser, TRUE);
    gtk_file_chooser_set_show_hidden(m_pChooser, m_bShowHidden);
    // Only local paths: the program writes and reads files by path.
    gtk_file_chooser_set_local_only(m_pChooser, TRUE);
    if (!m_bOpen)
        gtk_file_chooser_set_do_overwrite_confirmation(m_pChooser, TRUE);
}

void FileDialog::Close()
{
    if (!m_pChooser)
        return;
    xLog(LOG_INFO, "Destroy file dialog\n");
    // GTK holds the reference to a top-level window, so the dialog is destroyed, while the native
    // chooser is a plain object whose reference this class owns. m_pChooser is only an alias for
    // one of the two and is never released itself.
    if (m_pDialog)
        gtk_widget_destroy(m_pDialog);
    if (m_pNative)
        g_object_unref(m_pNative);
    m_pDialog = nullptr;
    m_pNative = nullptr;
    m_pChooser = nullptr;
    xLog(LOG_INFO, "Destroy file dialog done\n");
}

// Runs the chooser once, then stores what must be taken from it while it still exists. The
// hidden-files setting is saved after a cancel too.
bool FileDialog::DoModal()
{
    if (!m_pChooser)
        return false;
    xLog(LOG_INFO, "File dialog started\n");
    if (m_bNative) {
        xLog(LOG_INFO, "Run native file dialog\n");
        PrepareNativeRun();
    } else {
        xLog(LOG_INFO, "Run gtk file dialog %p\n", (void*)m_pChooser);
    }
    int response;
    if (CurrentRunner()) {
        // Gives a replaced runner the same depth count that DefaultRun arranges for itself; a
        // scope around both branches would count the default run twice.
        Dialog::ModalScope scope;
        response = CurrentRunner()(m_pChooser);
    } else {
        response = DefaultRun(m_pChooser);
    }
    bool ok = IsConfirm(response);
    xLog(LOG_INFO, "Run %s file dialog with OK=%d\n", m_bNative ? "native" : "gtk", ok ? 1 : 0);
    // A cancelled native run keeps the results of an earlier confirmed one, if there was any.
    if (m_bNative && ok)
        KeepNativeResult();
    m_bShowHidden = gtk_file_chooser_get_show_hidden(m_pChooser);
    g_objIni.SetValue("Display", "FileDialogShowHidden", m_bShowHidden);
    if (!m_bOpen)
        ForceFormatExtension();
    xLog(LOG_INFO, "File dialog closed\n");
    return ok;
}

// The chooser gets the native filters, the current one, the preset name and
// the initial folder only now: the filter lists are shared, and may have
// changed since this dialog was set up.
void FileDialog::PrepareNativeRun()
{
    // Without this a second DoModal on the same dialog would list each filter twice.
    RemoveAllFilters(m_pChooser);
    for (size_t i = 0; i < g_lstFmtNames.size() && i < g_lstFmtWildcards.size(); i++) {
        GtkFileFilter* filter = NewNativeFilter(g_lstFmtNames[i], g_lstFmtWildcards[i]);
        gtk_file_chooser_add_filter(m_pChooser, filter);
        // An index that names no filter, such as 5 with three filters, selects none here. The
        // chooser takes ownership of each added filter, so nothing is released.
        if ((int)i == m_nFilterIndex)
            gtk_file_chooser_set_filter(m_pChooser, filter);
    }
    if (!m_strInitialDir.empty())
        gtk_file_chooser_set_current_folder(m_pChooser, m_strInitialDir.c_str());
    if (!m_bOpen && !m_bFolderMode && !m_strPresetName.empty())
        gtk_file_chooser_set_current_name(m_pChooser, m_strPresetName.c_str());
}

// A confirmed native run: the chosen folder, or the chosen paths in the order
// the chooser listed them, and the filter the user ended with.
void FileDialog::KeepNativeResult()
{
    if (m_bFolderMode) {
        gchar* folder = gtk_file_chooser_get_filename(m_pChooser);
        if (folder) {
            g_free(m_szFolder);
            // The string from the chooser is newly allocated, and m_szFolder takes it over without
            // a copy.
            m_szFolder = folder;
        }
        return;
    }
    std::vector<std::string> files;
    AppendChosenPaths(m_pChooser, files);
    if (files.empty())
        return;
    m_lstFiles = std::move(files);
    g_free(m_szFilename);
    m_szFilename = g_strdup(m_lstFiles.front().c_str());
    int index = CurrentFilterIndex(m_pChooser);
    // The user may have switched filters during the run; GetNativeFilename needs the final one to
    // choose the extension.
    if (index >= 0)
        m_nFilterIndex = index;
}

// Stores the extended path back, so a repeated call finds the extension present and adds nothing:
// "/tmp/notes" with "*.html" becomes "/tmp/notes.html" once. m_lstFiles keeps the path as chosen.
const char* FileDialog::GetNativeFilename()
{
    if (!m_bOpen && m_szFilename) {
        std::string path = WithFilterExtension(m_szFilename, m_nFilterIndex);
        g_free(m_szFilename);
        m_szFilename = g_strdup(path.c_str());
    }
    return m_szFilename;
}

const char* FileDialog::GetFilename()
{
    if (m_bNative)
        return GetNativeFilename();
    // Each call reads the chooser afresh and frees the previous string, so a returned pointer is
    // valid only until the next call. After Close the result is null.
    g_free(m_szFilename);
    m_szFilename = m_pChooser ? gtk_file_chooser_get_filename(m_pChooser) : nullptr;
    xLog(LOG_INFO, "File dialog - single selection: %s\n", m_szFilename ? m_szFilename : "(null)");
    return m_szFilename;
}

void FileDialog::GetMultipleFiles(std::vector<std::string>& out)
{
    // Both branches append without clearing `out`. Native paths come without the extension that
    // GetFilename adds in a save dialog.
    if (m_bNative)
        out.insert(out.end(), m_lstFiles.begin(), m_lstFiles.end());
    else if (m_pChooser)
        AppendChosenPaths(m_pChooser, out);
}

const char* FileDialog::GetDirectory()
{
    if (m_bNative && m_bFolderMode)
        return m_szFolder ? m_szFolder : "";
    g_free(m_szFolder);
    // g_strdup copies the text before the temporary string from GetParentDir goes away at the end
    // of the statement.
    if (m_bNative)
        m_szFolder = g_strdup(m_lstFiles.empty() ? "" : GetParentDir(m_lstFiles.front(), '/').c_str());
    else
        m_szFolder = m_pChooser ? gtk_file_chooser_get_current_folder(m_pChooser) : nullptr;
    if (!m_szFolder)
        m_szFolder = g_strdup("");
    return m_szFolder;
}

void FileDialog::SetFilename(const char* name)
{
    xLog(LOG_DEBUG, "FileDialog::SetFilename(%s)\n", name ? name : "(null)");
    if (!name)
        return;
    if (m_bNative) {
        SetNativeFilename(name);
        return;
    }
    if (!m_pChooser)
        return;
    // GTK accepts a proposed name only in the save and create-folder actions.
    if (!m_bOpen)
        gtk_file_chooser_set_current_name(m_pChooser, name);
    GSList* filters = gtk_file_chooser_list_filters(m_pChooser);
    GtkFileFilterInfo info;
    memset(&info, 0, sizeof(info));
    // The flags tell the filter which fields are filled in. The bare name serves as both, which is
    // enough for pattern filters.
    info.contains = (GtkFileFilterFlags)(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
    info.filename = name;
    info.display_name = name;
    for (GSList* l = filters; l; l = l->next) {
        GtkFileFilter* filter = GTK_FILE_FILTER(l->data);
        if (gtk_file_filter_filter(filter, &info)) {
            gtk_file_chooser_set_filter(m_pChooser, filter);
            break;
        }
    }
    g_slist_free(filters);
}

// The first filter whose pattern list without its first character is the
// name's extension becomes current ("*.html" for "notes.html"); with none,
// the index stays.
void FileDialog::SetNativeFilename(const char* name)
{
    m_strPresetName = name;
    const std::string ext = GetFileExt(name);
    for (size_t i = 0; i < g_lstFmtWildcards.size(); i++) {
        // A filter of several patterns is not picked this way: "*.htm;*.html" leaves
        // ".htm;*.html", which equals no ordinary extension.
        if (WildcardTail(g_lstFmtWildcards[i]) == ext) {
            m_nFilterIndex = (int)i;
            return;
        }
    }
}

void FileDialog::SetDirectory(const char* folder)
{
    if (!folder)
        return;
    // Kept in both modes for GetInitialDirectory; in native mode PrepareNativeRun applies it
    // later.
    m_strInitialDir = folder;
    if (m_pChooser && !m_bNative)
        gtk_file_chooser_set_current_folder(m_pChooser, folder);
}

void FileDialog::AddFilter(const char* name, const char* patterns)
{
    assert(patterns);
    if (!patterns)
        return;
    if (m_bNative) {
        std::string wildcards = patterns;
        std::replace(wildcards.begin(), wildcards.end(), '|', ';');
        // Both lists grow together, so their counts stay equal; a null name is stored as an empty
        // one.
        g_lstFmtNames.push_back(name ? name : "");
        g_lstFmtWildcards.push_back(wildcards);
        return;
    }
    if (!m_pChooser)
        return;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name);
    gchar** pieces = g_strsplit(patterns, "|", -1);
    for (gchar** p = pieces; *p; p++)
        if (**p)
            gtk_file_filter_add_pattern(filter, *p);
    g_strfreev(pieces);
    gtk_file_chooser_add_filter(m_pChooser, filter);
}

void FileDialog::SetCurFilter(int index)
{
    if (m_bNative) {
        m_nFilterIndex = index;
    } else if (m_pChooser && index >= 0) {
        GSList* filters = gtk_file_chooser_list_filters(m_pChooser);
        // g_slist_nth gives null past the end, so an index that is too large leaves the current
        // filter alone.
        GSList* item = g_slist_nth(filters, (guint)index);
        if (item)
            gtk_file_chooser_set_filter(m_pChooser, GTK_FILE_FILTER(item->data));
        g_slist_free(filters);
    }
    // In a GTK save dialog a name already entered follows the new filter at once; in native mode
    // the call returns immediately.
    ForceFormatExtension();
}

std::string FileDialog::GetCurrentFilterName() const
{
    if (!m_pChooser || m_bNative)
        return std::string();
    GtkFileFilter* filter = gtk_file_chooser_get_filter(m_pChooser);
    const char* name = filter ? gtk_file_filter_get_name(filter) : nullptr;
    // The name belongs to the filter, so the caller gets a copy.
    return name ? name : "";
}

void FileDialog::SetTitle(const char* title)
{
    if (!title)
        return;
    m_strTitle = title;
    if (m_pDialog)
        gtk_window_set_title(GTK_WINDOW(m_pDialog), title);
    if (m_pNative)
        gtk_native_dialog_set_title(GTK_NATIVE_DIALOG(m_pNative), title);
}

void FileDialog::SetShowHidden(bool show)
{
    m_bShowHidden = show;
    if (m_pChooser)
        gtk_file_chooser_set_show_hidden(m_pChooser, show);
}

void FileDialog::ShowNetworkFolders(bool /*show*/)
{
    // Every caller reads and writes by local path: the chooser stays local-only.
}

void FileDialog::AddShortcutFolder(const char* folderUri)
{
    // The null error argument means that a folder GTK refuses is silently left out.
    if (m_pChooser && folderUri)
        gtk_file_chooser_add_shortcut_folder_uri(m_pChooser, folderUri, nullptr);
}

// Works on the filter's display name, not its patterns. For "HTML files (*.html)" the text after
// the last "(" is "*.html)", cutting at ")" gives "*.html", and dropping the first character gives
// ".html". The name "a.txt" then loses ".txt" and becomes "a.html".
void FileDialog::ForceFormatExtension()
{
    if (!m_pChooser || m_bNative)
        return;
    const char* path = GetFilename();
    if (!path || !*path)
        return;
    std::string name = GetBaseName(path);
    std::string filter = GetCurrentFilterName();
    if (filter.empty())
        return;
    std::string ext;
    size_t open = filter.rfind('(');
    if (open != std::string::npos && open + 1 < filter.size())
        ext = filter.substr(open + 1);
    size_t close = ext.rfind(')');
    if (close != std::string::npos)
        ext.erase(close);
    // A comma means several patterns, as in "Images (*.jpg, *.png)", with no single extension to
    // force.
    if (ext.find(',') != std::string::npos)
        return;
    if (!ext.empty())
        ext.erase(0, 1);
    // Ends here when the name already has the extension. An empty one, as from "(*)", also matches
    // any name that is not empty.
    if (ext.size() < name.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
        return;
    if (ext.empty())
        return;
    // Only the last extension is replaced: "a.tar.gz" becomes "a.tar.html".
    size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    // Passes the base name without its folder, since a save chooser takes a name and not a path.
    // SetFilename also makes the first filter accepting the new name current, which may be an
    // earlier one than before.
    SetFilename((name + ext).c_str());
}
