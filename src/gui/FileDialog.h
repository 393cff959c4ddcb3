// FileDialog asks for a file to open, a file name to save to, several files
// or a folder. Two kinds behind one interface, chosen at construction from
// g_bUseNativeFileDlg: the desktop's own chooser (GtkFileChooserNative, which
// falls back to GTK's dialog where the desktop offers none) or GTK's file
// chooser dialog. Both are used through the GtkFileChooser interface.
// In native mode the dialog keeps its settings (filters in the process-wide
// lists below, filter index, preset name, initial folder) and hands them to
// the chooser only for the run; the results are kept when the run confirms.
// The chooser is local-only; a save dialog asks before it overwrites a file.
// Whether hidden files were shown is kept in [Display] "FileDialogShowHidden".
// Every run is counted in Dialog's modal depth and goes through a replaceable
// runner, so tests can answer the chooser.
// Thread-safety: GUI thread only; one dialog prepared and run at a time (the
// native filter lists are shared and unguarded).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

// Filters of the native dialogs, shared by all of them: display names and
// pattern lists (patterns separated by ";"), of equal count. Emptied when a
// native FileDialog is constructed, so only the newest one has filters.
extern std::vector<std::string> g_lstFmtNames;
extern std::vector<std::string> g_lstFmtWildcards;

class FileDialog
{
public:
    // Runs the chooser and returns its response (GTK_RESPONSE_ACCEPT or
    // GTK_RESPONSE_OK confirm). The default runs the GTK dialog through
    // Dialog::RunModal and the native chooser with gtk_native_dialog_run.
    typedef std::function<int(GtkFileChooser*)> Runner;
    // Installs `runner` for every later run (empty: the default); returns the
    // previous one.
    static Runner SetRunner(Runner runner);

    // `open`: open dialog, else save dialog; `folderMode`: choose a folder;
    // the third flag has no effect; `title` null: "Open File" / "Save File";
    // `parent` null: the main window; `multiple`: several files (open).
    FileDialog(bool open, bool folderMode, bool unused, const char* title = nullptr, GtkWidget* parent = nullptr,
               bool multiple = false);
    virtual ~FileDialog();
    FileDialog(const FileDialog&) = delete;
    FileDialog& operator=(const FileDialog&) = delete;

    // Destroys the chooser; a second call does nothing.
    void Close();
    // True when the user confirmed.
    bool DoModal();

    // The chosen path, or null (none chosen, cancelled, or not a local file).
    // Native save dialog: the path with the current filter's extension
    // appended unless it already ends with it (*.html: "notes" becomes
    // "notes.html", "notes.txt" becomes "notes.txt.html"); a filter of several
    // patterns or with a wildcard in its extension leaves the path as chosen.
    const char* GetFilename();
    // Appends every chosen path, in the order the chooser listed them.
    void GetMultipleFiles(std::vector<std::string>& out);
    // GTK mode: the chooser's current folder. Native mode: the chosen folder
    // (folder mode), else the folder of the chosen file(s), "/"-terminated.
    // "" when there is none.
    const char* GetDirectory();
    // The proposed name. GTK mode: set in a save chooser, then the first
    // filter that accepts it becomes current. Native mode: kept for the run
    // (save dialogs), and the first filter whose pattern list without its
    // first character equals the name's extension becomes current.
    void SetFilename(const char* name);
    // GTK mode: the chooser's current folder; native mode: the folder the run
    // starts in.
    void SetDirectory(const char* folder);
    const char* GetInitialDirectory() const { return m_strInitialDir.c_str(); }
    // `patterns` separated by "|", must not be null. Native mode: appended
    // to g_lstFmtNames and g_lstFmtWildcards ("|" replaced by ";").
    void AddFilter(const char* name, const char* patterns);
    // The 0-based filter to start with; native mode uses it only when it
    // names an existing filter.
    void SetCurFilter(int index);
    // GTK mode: the current filter's name; native mode: "".
    std::string GetCurrentFilterName() const;
    void SetTitle(const char* title);
    void SetShowHidden(bool show);
    // The chooser stays local-only: only local paths can be written to.
    void ShowNetworkFolders(bool show);
    void AddShortcutFolder(const char* folderUri);
    // GTK mode: gives the chosen name the extension in the current filter's
    // name ("HTML files (*.html)": a.txt becomes a.html); a filter naming two
    // patterns leaves the name as typed. Native mode: nothing (GetFilename
    // applies the native rule).
    void ForceFormatExtension();

    bool IsNative() const { return m_bNative; }
    // The chooser (a GtkFileChooserDialog or a GtkFileChooserNative).
    GtkFileChooser* GetChooser() const { return m_pChooser; }

private:
    void CreateDialog();
    void PrepareNativeRun();
    void KeepNativeResult();
    const char* GetNativeFilename();
    void SetNativeFilename(const char* name);

    GtkWidget* m_pDialog = nullptr;             // GTK dialog, null in native mode
    GtkFileChooserNative* m_pNative = nullptr;  // native chooser
    GtkFileChooser* m_pChooser = nullptr;       // whichever of the two exists
    GtkWidget* m_pParent = nullptr;
    char* m_szFilename = nullptr;  // the chosen path (native: the first one)
    char* m_szFolder = nullptr;    // native folder mode: the chosen folder
    bool m_bOpen;
    bool m_bFolderMode;
    bool m_bMultiple;
    bool m_bNative;
    std::string m_strTitle;
    std::string m_strInitialDir;
    std::string m_strPresetName;          // native: the name a save run starts with
    int m_nFilterIndex = 0;               // native: 0-based current filter
    std::vector<std::string> m_lstFiles;  // native: chosen paths, in listed order
    bool m_bShowHidden = false;
};
