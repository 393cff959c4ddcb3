// FileDialog asks for a file to open, a file name to save to, several files
// or a folder. Two kinds behind one interface, chosen at construction from
// g_bUseNativeFileDlg: the desktop's own chooser (GtkFileChooserNative, which
// falls back to GTK's dialog where the desktop offers none) or GTK's file
// chooser dialog. Both are used through the GtkFileChooser interface. The
// chooser is local-only; a save dialog asks before it overwrites a file.
// Whether hidden files were shown is kept in [Display] "FileDialogShowHidden".
// Every run is counted in Dialog's modal depth and goes through a replaceable
// runner, so tests can answer the chooser.
// Thread-safety: GUI thread only; one dialog prepared and run at a time.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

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
    const char* GetFilename();
    // Appends every chosen path, in the chooser's order.
    void GetMultipleFiles(std::vector<std::string>& out);
    // The chooser's current folder ("" when it has none).
    const char* GetDirectory();
    // Save dialog: the proposed name; then the first filter that accepts it
    // becomes current.
    void SetFilename(const char* name);
    void SetDirectory(const char* folder);
    const char* GetInitialDirectory() const { return m_strInitialDir.c_str(); }
    // `patterns` separated by "|", must not be null.
    void AddFilter(const char* name, const char* patterns);
    void SetCurFilter(int index);
    std::string GetCurrentFilterName() const;
    void SetTitle(const char* title);
    void SetShowHidden(bool show);
    // The chooser stays local-only: only local paths can be written to.
    void ShowNetworkFolders(bool show);
    void AddShortcutFolder(const char* folderUri);
    // Gives the chosen name the extension in the current filter's name
    // ("HTML files (*.html)": a.txt becomes a.html); a filter naming two
    // patterns leaves the name as typed.
    void ForceFormatExtension();

    bool IsNative() const { return m_bNative; }
    // The chooser (a GtkFileChooserDialog or a GtkFileChooserNative).
    GtkFileChooser* GetChooser() const { return m_pChooser; }

private:
    void CreateDialog();

    GtkWidget* m_pDialog = nullptr;             // GTK dialog, null in native mode
    GtkFileChooserNative* m_pNative = nullptr;  // native chooser
    GtkFileChooser* m_pChooser = nullptr;       // whichever of the two exists
    GtkWidget* m_pParent = nullptr;
    char* m_szFilename = nullptr;
    char* m_szFolder = nullptr;
    bool m_bOpen;
    bool m_bFolderMode;
    bool m_bMultiple;
    bool m_bNative;
    std::string m_strTitle;
    std::string m_strInitialDir;
    bool m_bShowHidden = false;
};
