// Dialog is the base of the administration program's modal dialogs: it keeps
// the chain of top-level windows (each shown dialog becomes g_pWndTopLevel
// and restores the previous one when destroyed), runs the dialog modally, and
// offers the screen-geometry helpers that keep windows on screen (GDK
// monitors and their work areas). Every modal run goes through one replaceable
// function, so tests can answer dialogs without a user.
// Thread-safety: GUI thread only. Dialogs must be destroyed in the reverse
// order of showing for the chain to come back correctly.
#pragma once

#include <gtk/gtk.h>

#include <functional>

class Dialog
{
public:
    // Runs a dialog modally and returns its response (GTK_RESPONSE_OK,
    // _CANCEL, _YES, _NO, or _DELETE_EVENT when closed). The default is
    // gtk_dialog_run.
    typedef std::function<int(GtkDialog*)> ModalRunner;
    // Installs `runner` for every later modal run (an empty one restores
    // gtk_dialog_run); returns the previous one.
    static ModalRunner SetModalRunner(ModalRunner runner);
    // Runs `dialog` through the installed runner, counted in the modal depth.
    static int RunModal(GtkDialog* dialog);

    // Counts one modal run (a dialog or message box with its nested main
    // loop) for its life; every modal run of the program holds one.
    class ModalScope
    {
    public:
        ModalScope();
        ~ModalScope();
        ModalScope(const ModalScope&) = delete;
        ModalScope& operator=(const ModalScope&) = delete;
    };
    // Modal runs under way now (0 when only the main loop runs): timers that
    // would open boxes of their own wait while it is above 0.
    static int GetModalDepth();

    Dialog() = default;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    GtkWidget* GetWidget() const { return m_pDialog; }

    // Becomes the chain's top-level, applies the dark title bar when asked,
    // runs modally and returns the response.
    int ShowModal();
    // The same chain step without running: shows and presents the dialog.
    void Show();
    // Restores the previous top-level (when this dialog is the current one),
    // destroys the widget, clears it. A second call does nothing.
    void Destroy();

    // Writes the window's place into "LastPos_Left/Top/Width/Height" of
    // `section` in the settings; nothing without a widget.
    void StoreSize(const char* section) const;
    // Reads those keys (-1 each when missing), fits them to the main monitor
    // and applies them.
    void RestoreSize(const char* section) const;

    // Number of monitors of the default display (0 without one).
    static int GetMonitorCount();
    // "%dx%d" of the primary monitor's work area (workArea) or of the whole
    // default screen, in a static buffer; "-1x-1" without a display.
    static const char* GetScreenSize(bool workArea);
    static void GetScreenSize(int& width, int& height, bool workArea);
    // The default screen's size at (0, 0), or the geometry of the monitor that
    // holds the main window when it is known.
    static void GetMainScreenSize(int& left, int& top, int& width, int& height, bool unused);
    // The window's position and size; nothing for null.
    static void GetSize(GtkWidget* widget, int& left, int& top, int& width, int& height);
    static void SetSize(GtkWidget* widget, int& width, int& height, bool mainMonitor);
    static void SetSize(GtkWidget* widget, int& left, int& top, int& width, int& height, bool mainMonitor);
    // Fits a window rectangle into the work area of the primary monitor (its
    // own origin), or with `mainMonitor` into the main window's monitor.
    static void AdaptSize(int& left, int& top, int& width, int& height, bool mainMonitor);
    // Clamps the rectangle into the screen rectangle; nothing when the
    // screen's width is 0 or less.
    static void EnsurePosWithinScreen(int& left, int& top, int& width, int& height, int screenLeft, int screenTop,
                                      int screenWidth, int screenHeight);
    // The work area of the primary monitor (its origin and size); false
    // without a display.
    static bool GetWorkArea(int& left, int& top, int& width, int& height);

protected:
    GtkWidget* m_pDialog = nullptr;
    GtkWidget* m_pPrevTopLevel = nullptr;

private:
    // The size steps shared by SetSize and RestoreSize.
    static void ApplySize(GtkWidget* widget, int width, int height);
};

// What every modal dialog of the program is: modal, of dialog type, left out
// of task bar and pager, transient for `parent` when there is one, and kept
// above other windows when g_bAlwaysOnTop is set.
void SetModalDialogHints(GtkWidget* dialog, const GtkWidget* parent);

// Asks for the dark variant of the window's decoration (X11 theme variant);
// nothing where the display has no such notion.
void ForceDarkModeWindowTitleBar(GtkWidget* widget);
