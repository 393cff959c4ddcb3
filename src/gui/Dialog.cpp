/*
 * Runs dialogs modally or non-modally, keeps a chain of top-level windows, and saves, restores and
 * clamps window geometry to the screen. Showing a dialog makes it g_pWndTopLevel and remembers the
 * previous one; the chain is stepped back in Destroy, not when the modal run returns. Geometry
 * goes through AdaptSize, which picks a screen rectangle and clamps to it, and then through
 * ApplySize, which hands the result to GTK. StoreSize has to run before Destroy, since it reads
 * the live window.
 */
#include "gui/Dialog.h"

#include "gui/GuiGlobals.h"
#include "logger.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cassert>
#include <cstdio>

namespace {

// Hands out a reference to one function-local static, so the runner is constructed on first use
// and SetModalRunner can replace it in place.
Dialog::ModalRunner& Runner()
{
    static Dialog::ModalRunner runner;
    return runner;
}

// GDK may report no primary monitor even though monitors exist, hence the fallback to the first
// one. Null remains possible when there is no monitor at all.
GdkMonitor* PrimaryMonitor(GdkDisplay* display)
{
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    return monitor;
}

// The whole screen: the union of every monitor's geometry.
bool ScreenRect(GdkRectangle& out)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || gdk_display_get_n_monitors(display) <= 0)
        return false;
    // The first monitor seeds the union; starting from an empty rectangle at 0,0 would pull that
    // point into the result. Two 1920x1080 monitors side by side give 3840x1080.
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, 0), &out);
    for (int i = 1; i < gdk_display_get_n_monitors(display); i++) {
        GdkRectangle r;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
        gdk_rectangle_union(&out, &r, &out);
    }
    return true;
}

// The monitor that shows the main window, when it is on screen.
GdkMonitor* MainWindowMonitor()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !window1)
        return nullptr;
    // A widget has no GdkWindow until it is realized, so this yields null early in start-up and
    // callers keep their fallback.
    GdkWindow* window = gtk_widget_get_window(window1);
    return window ? gdk_display_get_monitor_at_window(display, window) : nullptr;
}

}  // namespace

// ---- Modal runs and the top-level chain ---------------------------------------

Dialog::ModalRunner Dialog::SetModalRunner(ModalRunner runner)
{
    // Returned so that the caller can put it back later. Installing an empty runner sends RunModal
    // back to gtk_dialog_run.
    ModalRunner previous = Runner();
    Runner() = std::move(runner);
    return previous;
}

namespace {
// Number of modal runs in progress; nested dialogs raise it above 1. It changes only through
// ModalScope, which keeps increments and decrements paired even when a run is left by an
// exception.
int s_nModalDepth = 0;
}  // namespace

Dialog::ModalScope::ModalScope()
{
    s_nModalDepth++;
}

Dialog::ModalScope::~ModalScope()
{
    assert(s_nModalDepth > 0);
    s_nModalDepth--;
}

int Dialog::GetModalDepth()
{
    return s_nModalDepth;
}

int Dialog::RunModal(GtkDialog* dialog)
{
    // Covers both branches, so GetModalDepth counts a run by a replacement runner just like a real
    // one.
    ModalScope scope;
    if (Runner())
        return Runner()(dialog);
    return gtk_dialog_run(dialog);
}

int Dialog::ShowModal()
{
    m_pPrevTopLevel = g_pWndTopLevel;
    g_pWndTopLevel = m_pDialog;
    // Has to happen before RunModal, which blocks until the dialog has a response.
    if (g_bPreferDarkTheme)
        ForceDarkModeWindowTitleBar(m_pDialog);
    int response = RunModal(GTK_DIALOG(m_pDialog));
    xLog(LOG_INFO, "Modal dialog exited with code=%d\n", response);
    return response;
}

void Dialog::Show()
{
    m_pPrevTopLevel = g_pWndTopLevel;
    g_pWndTopLevel = m_pDialog;
    gtk_widget_show(m_pDialog);
    gtk_window_present(GTK_WINDOW(m_pDialog));
}

void Dialog::Destroy()
{
    // Only the chain's current top hands the top back: a second Destroy, or
    // one of a dialog never shown, must not undo another dialog's step.
    if (m_pDialog && g_pWndTopLevel == m_pDialog)
        g_pWndTopLevel = m_pPrevTopLevel;
    if (m_pDialog && GTK_IS_WIDGET(m_pDialog))
        gtk_widget_destroy(m_pDialog);
    // Makes a repeated Destroy do nothing, and StoreSize and RestoreSize return early.
    m_pDialog = nullptr;
}

// ---- Stored places --------------------------------------------------------------

void Dialog::StoreSize(const char* section) const
{
    if (!m_pDialog)
        return;
    int left = 0, top = 0, width = 0, height = 0;
    GetSize(m_pDialog, left, top, width, height);
    xLog(LOG_INFO, "Store current size for window '%s' (L%d,T%d,W%d,H%d)\n", section, left, top, width, height);
    g_objIni.SetValue(section, "LastPos_Left", left);
    g_objIni.SetValue(section, "LastPos_Top", top);
    g_objIni.SetValue(section, "LastPos_Width", width);
    g_objIni.SetValue(section, "LastPos_Height", height);
}

void Dialog::RestoreSize(const char* section) const
{
    if (!m_pDialog)
        return;
    int left, top, width, height;
    // -1 marks a value that was never stored. AdaptSize raises such a position to the screen's
    // corner when a screen is known, while a size of -1 passes through and ApplySize then leaves
    // that dimension as it is.
    g_objIni.GetValue(section, "LastPos_Left", left, -1);
    g_objIni.GetValue(section, "LastPos_Top", top, -1);
    g_objIni.GetValue(section, "LastPos_Width", width, -1);
    g_objIni.GetValue(section, "LastPos_Height", height, -1);
    xLog(LOG_INFO, "Restore old size for window '%s' (L%d,T%d,W%d,H%d)\n", section, left, top, width, height);
    AdaptSize(left, top, width, height, true);
    if (left >= 0 && top >= 0)
        gtk_window_move(GTK_WINDOW(m_pDialog), left, top);
    ApplySize(m_pDialog, width, height);
}

// ---- Screen geometry ----------------------------------------------------------------

int Dialog::GetMonitorCount()
{
    GdkDisplay* display = gdk_display_get_default();
    return display ? gdk_display_get_n_monitors(display) : 0;
}

bool Dialog::GetWorkArea(int& left, int& top, int& width, int& height)
{
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? PrimaryMonitor(display) : nullptr;
    // On false the outputs stay untouched, so callers preset them: GetScreenSize with -1,
    // AdaptSize with 0.
    if (!monitor)
        return false;
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    left = r.x;
    top = r.y;
    width = r.width;
    height = r.height;
    return true;
}

void Dialog::GetScreenSize(int& width, int& height, bool workArea)
{
    width = height = -1;
    if (workArea) {
        int left, top;
        GetWorkArea(left, top, width, height);
        return;
    }
    GdkRectangle r;
    if (ScreenRect(r)) {
        width = r.width;
        height = r.height;
    }
}

const char* Dialog::GetScreenSize(bool workArea)
{
    // Shared by all calls: the next call overwrites the text, so a caller that keeps it must copy
    // it. Without a display the text is "-1x-1".
    static char buffer[100];
    int width, height;
    GetScreenSize(width, height, workArea);
    snprintf(buffer, sizeof(buffer), "%dx%d", width, height);
    return buffer;
}

void Dialog::GetMainScreenSize(int& left, int& top, int& width, int& height, bool /*unused*/)
{
    // Fallback while the main window is not on screen: the size of all monitors together, taken
    // from origin 0,0.
    left = top = 0;
    GetScreenSize(width, height, false);
    if (GdkMonitor* monitor = MainWindowMonitor()) {
        GdkRectangle r;
        gdk_monitor_get_geometry(monitor, &r);
        left = r.x;
        top = r.y;
        width = r.width;
        height = r.height;
    }
}

void Dialog::GetSize(GtkWidget* widget, int& left, int& top, int& width, int& height)
{
    if (!widget)
        return;
    gtk_window_get_position(GTK_WINDOW(widget), &left, &top);
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
}

void Dialog::ApplySize(GtkWidget* widget, int width, int height)
{
    // Negative means "not given". With both missing there is nothing to apply.
    if (width < 0 && height < 0)
        return;
    gtk_window_set_default_size(GTK_WINDOW(widget), width, height);
    // Fills the missing dimension from the current allocation, because gtk_window_resize needs two
    // positive values. Width -1 and height 600 on a window 800 wide resizes to 800x600.
    if (width < 0 || height < 0) {
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        if (width < 0)
            width = a.width;
        if (height < 0)
            height = a.height;
    }
    if (width > 0 && height > 0)
        gtk_window_resize(GTK_WINDOW(widget), width, height);
}

void Dialog::SetSize(GtkWidget* widget, int& width, int& height, bool mainMonitor)
{
    // A placeholder position, used only for the clamp; this overload limits the size and never
    // moves the window. The caller's width and height receive the adapted values.
    int left = 0, top = 0;
    AdaptSize(left, top, width, height, mainMonitor);
    ApplySize(widget, width, height);
}

void Dialog::SetSize(GtkWidget* widget, int& left, int& top, int& width, int& height, bool mainMonitor)
{
    AdaptSize(left, top, width, height, mainMonitor);
    if (left >= 0 && top >= 0)
        gtk_window_move(GTK_WINDOW(widget), left, top);
    ApplySize(widget, width, height);
}

void Dialog::AdaptSize(int& left, int& top, int& width, int& height, bool mainMonitor)
{
    int sl = 0, st = 0, sw = 0, sh = 0;
    GetWorkArea(sl, st, sw, sh);
    xLog(LOG_INFO, "Default screen size (L%d,T%d,W%d,H%d)\n", sl, st, sw, sh);
    if (mainMonitor) {
        // Replaces the work area with the full geometry of the main window's monitor, so panels
        // and docks are no longer subtracted.
        GetMainScreenSize(sl, st, sw, sh, true);
        xLog(LOG_INFO, "Force window to main monitor screen (L%d,T%d,W%d,H%d)\n", sl, st, sw, sh);
    }
    xLog(LOG_INFO, "Adapt window (L%d,T%d,W%d,H%d) to screen (L%d,T%d,W%d,H%d)\n", left, top, width, height, sl, st, sw,
         sh);
    EnsurePosWithinScreen(left, top, width, height, sl, st, sw, sh);
    xLog(LOG_INFO, "Window adapted coordinates (L%d,T%d,W%d,H%d)\n", left, top, width, height);
}

namespace {

// One axis of the clamp: a window running past the screen's far edge is cut
// to end there, or, when even its start lies beyond, made the screen's span.
// Measured from the screen's own origin, so a monitor that does not start at
// 0 keeps the window inside it.
void FitAxis(int& pos, int& size, int screenPos, int screenSize, const char* overflowText)
{
    if (pos + size > screenPos + screenSize) {
        xLog(LOG_DEBUG, "%s", overflowText);
        // With a screen from 1920 to 3200, a window at 3000 of size 400 is cut to 200. At 3300 the
        // result is -100, so it gets position 1920 and size 1280.
        size = screenPos + screenSize - pos;
        if (size < 0) {
            pos = screenPos;
            size = screenSize;
        }
    }
}

}  // namespace

void Dialog::EnsurePosWithinScreen(int& left, int& top, int& width, int& height, int screenLeft, int screenTop,
                                   int screenWidth, int screenHeight)
{
    // No usable screen is known, so the coordinates are left as they came.
    if (screenWidth <= 0)
        return;
    // The start is corrected before FitAxis measures the far edge from it. On a 1920 wide screen,
    // left -50 with width 1000 becomes left 0 and keeps its width; width 1950 is cut to 1920.
    if (left < screenLeft)
        left = screenLeft;
    if (top < screenTop)
        top = screenTop;
    FitAxis(left, width, screenLeft, screenWidth, "Window width doesn't fit into the screen\n");
    FitAxis(top, height, screenTop, screenHeight, "Window height doesn't fit into the screen\n");
}

void SetModalDialogHints(GtkWidget* dialog, const GtkWidget* parent)
{
    GtkWindow* window = GTK_WINDOW(dialog);
    gtk_window_set_modal(window, TRUE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    // Ties the dialog to its parent so that window managers keep it above that window. The cast is
    // needed because GTK takes a non-const pointer.
    if (parent)
        gtk_window_set_transient_for(window, GTK_WINDOW(const_cast<GtkWidget*>(parent)));
    if (g_bAlwaysOnTop)
        gtk_window_set_keep_above(window, TRUE);
}

void ForceDarkModeWindowTitleBar(GtkWidget* widget)
{
    xLog(LOG_INFO, "Try to apply dark mode to window title bar\n");
    // The hint is set on the GdkWindow, so the widget must already be realized; otherwise this
    // only logs and returns.
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (!window) {
        xLog(LOG_INFO, "Error setting dark mode, not a window\n");
        return;
    }
#ifdef GDK_WINDOWING_X11
    // Checked at run time as well, since a build with X11 support can also run on another backend
    // such as Wayland.
    if (GDK_IS_X11_WINDOW(window))
        gdk_x11_window_set_theme_variant(window, const_cast<char*>("dark"));
#endif
}
