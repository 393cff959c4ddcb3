// Dialog helpers, message boxes and the user dialog under an X server of the
// test's own (Xvfb), driven through GTK's API with the modal run replaced.
#include "MessageBox.h"
#include "UserDialog.h"
#include "gui/Dialog.h"
#include "gui/GuiGlobals.h"
#include "support.h"
#include "support/GtkDialogDriver.h"
#include "support/XvfbDisplay.h"

#include "debug/CircularBuffer.h"
#include "logger.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

// The virtual screen is started with this size, and the geometry tests repeat it in literals such
// as "1920x1040"; change them together.
const int kScreenWidth = 1920;
const int kScreenHeight = 1040;

// One display serves the whole suite: created in SetUpTestSuite, deleted in TearDownTestSuite.
XvfbDisplay* g_pDisplay = nullptr;

// Counts GLib warnings of the default domain.
int g_nWarnings = 0;
// Text of the latest warning. SetUp resets the counter but not this string, so read it only after
// the counter has gone up.
std::string g_strLastWarning;
void CountWarning(const gchar*, GLogLevelFlags, const gchar* message, gpointer)
{
    g_nWarnings++;
    g_strLastWarning = message ? message : "";
}

// Handles what is already queued, so that showing, resizing or destroying a window has taken
// effect before the test goes on. The check matters because gtk_main_iteration blocks when nothing
// is pending.
void ProcessEvents()
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

// Copies the log buffer, which is set up once for the suite, so the text can also hold lines
// logged by earlier tests.
std::string LogText()
{
    std::string out;
    xLog_GetBufferString(out);
    return out;
}

// Gives each test a fresh window1, the parent that dialogs and message boxes get while no other
// dialog is on top. SetUp also resets the global state that the dialogs share.
class AdminDialogs : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_pDisplay = new XvfbDisplay();
        // The X server must run before gtk_init_check, which opens the display.
        ASSERT_TRUE(g_pDisplay->Start(kScreenWidth, kScreenHeight)) << "Xvfb did not start";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display " << g_pDisplay->Name();
        g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, CountWarning, nullptr);
        // The log mutex is held while the buffer is created and registered. It is recursive, so a
        // call made under the lock can take it again on this thread.
        std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
        if (!g_objCrashLog)
            g_objCrashLog = new CircularBuffer(200000);
        xLog_AddTarget(LOG_TARGET_BUFFER, 8, nullptr);
    }
    static void TearDownTestSuite()
    {
        xLog_CloseAllTargets();
        delete g_pDisplay;
        g_pDisplay = nullptr;
    }
    void SetUp() override
    {
        window1 = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window1), 400, 300);
        gtk_widget_show(window1);
        ProcessEvents();
        // Without this, a setting saved by one test, such as the visible passwords, would change
        // the dialogs of the next.
        g_objIni.ClearAll();
        g_bAlwaysOnTop = 0;
        // Null marks an empty chain of modal dialogs.
        g_pWndTopLevel = nullptr;
        // Reset last, so that warnings raised while window1 was being shown are not counted.
        g_nWarnings = 0;
    }
    void TearDown() override
    {
        gtk_widget_destroy(window1);
        window1 = nullptr;
        // Lets GTK finish the destruction before the next test creates its window.
        ProcessEvents();
    }
};

TEST_F(AdminDialogs, LookupWidgetClimbsToTheTopAndWarnsForUnknownNames)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window1), box);
    gtk_container_add(GTK_CONTAINER(box), inner);
    gtk_container_add(GTK_CONTAINER(inner), entry);
    // The name is stored with window1, the top of the tree, which is why a lookup may start from
    // any widget below it. The window is registered under its own name too.
    hookup_widget(window1, entry, "entry");
    hookup_widget(window1, window1, "window1");

    EXPECT_EQ(lookup_widget(entry, "entry"), entry);
    EXPECT_EQ(lookup_widget(inner, "window1"), window1);

    // A popup menu climbs through the widget it is attached to.
    GtkWidget* menu = gtk_menu_new();
    // The menu is not a child of window1, so climbing through parents alone would never reach the
    // names stored there.
    GtkWidget* item = gtk_menu_item_new_with_label("x");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_menu_attach_to_widget(GTK_MENU(menu), entry, nullptr);
    EXPECT_EQ(lookup_widget(item, "entry"), entry);

    // A detached widget reaches its owner through "GladeParentKey".
    GtkWidget* loose = gtk_label_new("loose");
    // The label has no container to own it. Sinking its floating reference makes the test the
    // owner, and the unref below frees it.
    g_object_ref_sink(loose);
    g_object_set_data(G_OBJECT(loose), "GladeParentKey", window1);
    EXPECT_EQ(lookup_widget(loose, "entry"), entry);
    g_object_unref(loose);

    // None of the successful lookups may have warned; only the unknown name adds a warning and
    // returns null.
    EXPECT_EQ(g_nWarnings, 0);
    EXPECT_EQ(lookup_widget(entry, "never-registered"), nullptr);
    EXPECT_EQ(g_nWarnings, 1);
    EXPECT_EQ(g_strLastWarning, "Widget not found: never-registered");
    gtk_widget_destroy(menu);
}

TEST_F(AdminDialogs, MessageBoxButtonsFollowTheKind)
{
    GtkDialogDriver driver;
    struct Case {
        int kind;
        int press;
        int expected;
        // Number of buttons expected in the box.
        size_t buttons;
    } cases[] = {
        {GTK_BUTTONS_OK, GTK_RESPONSE_OK, GTK_RESPONSE_OK, 1},
        {GTK_BUTTONS_YES_NO, GTK_RESPONSE_YES, GTK_RESPONSE_YES, 2},
        {GTK_BUTTONS_YES_NO, GTK_RESPONSE_NO, GTK_RESPONSE_NO, 2},
        // No buttons: only closing the window ends it.
        {GTK_BUTTONS_CLOSE, GTK_RESPONSE_DELETE_EVENT, GTK_RESPONSE_DELETE_EVENT, 0},
    };
    for (const Case& c : cases) {
        GtkWindow* parent = nullptr;
        // An impossible count, so the comparison below fails if the callback never ran.
        size_t buttons = 99;
        std::vector<int> order;
        // Push queues a callback that stands in for the user during the next modal run. A response
        // given on the dialog itself decides the result, so the value returned from here does not
        // matter in this test.
        driver.Push([&](GtkDialog* d) {
            parent = gtk_window_get_transient_for(GTK_WINDOW(d));
            EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(d)));
            EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(d)));
            EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(GTK_WINDOW(d)));
            std::vector<GtkWidget*> list = GtkDialogDriver::Buttons(d);
            buttons = list.size();
            for (GtkWidget* b : list)
                order.push_back(gtk_dialog_get_response_for_widget(d, b));
            // Closing the window has no button to press, so the response is sent directly.
            if (c.press == GTK_RESPONSE_DELETE_EVENT)
                gtk_dialog_response(d, GTK_RESPONSE_DELETE_EVENT);
            else
                EXPECT_TRUE(GtkDialogDriver::Press(d, c.press));
            return GTK_RESPONSE_NONE;
        });
        // A null title falls back to "Info", as checked after the loop.
        EXPECT_EQ(gtkMessageBox("Hello there", nullptr, c.kind), c.expected);
        EXPECT_EQ(parent, GTK_WINDOW(window1));
        EXPECT_EQ(buttons, c.buttons);
        if (c.kind == GTK_BUTTONS_YES_NO) {
            // Yes has to come before No in the list of buttons.
            EXPECT_EQ(order, (std::vector<int>{GTK_RESPONSE_YES, GTK_RESPONSE_NO}));
        }
    }
    EXPECT_EQ(driver.Titles().back(), "Info");
    EXPECT_EQ(driver.Texts().back(), "Hello there");
}

TEST_F(AdminDialogs, MessageBoxRunsModallyWithTheRealLoop)
{
    // The default runner: gtk_dialog_run's nested loop, answered by a timer.
    g_timeout_add(
        50,
        [](gpointer) -> gboolean {
            // The timer fires inside the nested loop, since the test itself is blocked in
            // gtkMessageBox. g_list_delete_link returns the next node, so the walk also frees the
            // list.
            for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
                if (GTK_IS_DIALOG(l->data))
                    GtkDialogDriver::Press(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
            }
            // One shot only; a timer that stayed alive could press OK in a later test's dialog.
            return G_SOURCE_REMOVE;
        },
        nullptr);
    EXPECT_EQ(gtkMessageBox("real loop"), GTK_RESPONSE_OK);
}

TEST_F(AdminDialogs, YesNoCancelBoxTurnsCloseIntoCancel)
{
    GtkDialogDriver driver;
    driver.Push([](GtkDialog* d) {
        EXPECT_EQ(GtkDialogDriver::Buttons(d).size(), 3u);
        // Closing the window arrives as a delete event, which callers of this box must see as
        // Cancel. The No in the second run passes through unchanged.
        gtk_dialog_response(d, GTK_RESPONSE_DELETE_EVENT);
        return 0;
    });
    EXPECT_EQ(gtkMessageBoxYNC("Save?"), GTK_RESPONSE_CANCEL);
    driver.Push([](GtkDialog* d) {
        GtkDialogDriver::Press(d, GTK_RESPONSE_NO);
        return 0;
    });
    EXPECT_EQ(gtkMessageBoxYNC("Save?"), GTK_RESPONSE_NO);
}

// The user dialog's OK check: which message it shows, and whether the
// dialog ends.
TEST_F(AdminDialogs, UserDialogChecksNameAndPasswords)
{
    // The name is checked only when it is editable: an empty fixed name goes on to the password
    // checks. The comparison is exact, so a trailing space is a mismatch.
    struct Case {
        const char* name;
        bool editable;
        const char* first;
        const char* second;
        const char* message;  // null: accepted
    } cases[] = {
        {"", true, "pw", "pw", "User name must not be empty!"},
        {"", false, "", "", "Password must not be empty!"},
        {"bob", true, "", "", "Password must not be empty!"},
        {"bob", true, "secret1", "secret2", "Passwords do not match! Check for typing errors."},
        {"bob", true, "secret", "secret ", "Passwords do not match! Check for typing errors."},
        {"bob", true, "secret", "secret", nullptr},
        {"", false, "secret", "secret", nullptr},
    };
    for (const Case& c : cases) {
        // A new driver for each case, because an accepted case leaves the second callback unused
        // and it must not answer the next dialog.
        GtkDialogDriver driver;
        UserDialog dlg;
        dlg.SetUser(c.name, c.editable);
        std::string shown;
        bool stillOpen = false;
        // Plays the user in the dialog itself. Clicking OK runs the check at once, so a message
        // box opens and is answered by the second callback before gtk_button_clicked returns.
        driver.Push([&](GtkDialog* d) {
            gtk_entry_set_text(GTK_ENTRY(lookup_widget(GTK_WIDGET(d), "entry1")), c.first);
            gtk_entry_set_text(GTK_ENTRY(lookup_widget(GTK_WIDGET(d), "entry2")), c.second);
            gtk_button_clicked(GTK_BUTTON(lookup_widget(GTK_WIDGET(d), "okbutton1")));
            // Pressing OK must not destroy the dialog, as its fields are still read after the run.
            stillOpen = GTK_IS_DIALOG(d);
            // The user gives up after a message.
            if (c.message)
                GtkDialogDriver::Press(d, GTK_RESPONSE_CANCEL);
            return 0;
        });
        // The message box is a nested modal run.
        driver.Push([&](GtkDialog* d) {
            shown = GtkDialogDriver::LabelTexts(gtk_dialog_get_content_area(d));
            // The box belongs to the user dialog, not to window1, because that dialog is on top
            // while it runs.
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), GTK_WINDOW(dlg.GetWidget()));
            GtkDialogDriver::Press(d, GTK_RESPONSE_OK);
            return 0;
        });
        int response = dlg.ShowModal();
        EXPECT_TRUE(stillOpen);
        if (c.message) {
            EXPECT_EQ(shown, c.message);
            EXPECT_EQ(response, GTK_RESPONSE_CANCEL);
            // Two runs are the dialog and its message; an accepted case has only the first.
            EXPECT_EQ(driver.Runs(), 2);
        } else {
            EXPECT_EQ(response, GTK_RESPONSE_OK);
            EXPECT_EQ(driver.Runs(), 1);
            EXPECT_STREQ(dlg.GetUser(), c.name);
            EXPECT_STREQ(dlg.GetPassword(), c.first);
        }
        EXPECT_EQ(gtk_editable_get_editable(GTK_EDITABLE(lookup_widget(dlg.GetWidget(), "entry0"))), c.editable);
    }
}

TEST_F(AdminDialogs, UserDialogLayoutAndLabels)
{
    UserDialog dlg;
    GtkWidget* w = dlg.GetWidget();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "User Information");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(w)), GTK_WINDOW(window1));
    for (const char* name : {"dialog1", "dialog_vbox1", "vbox1", "entry0", "label1", "entry1", "entry2",
                             "dialog_action_area1", "cancelbutton1", "okbutton1", "checkbutton1"})
        EXPECT_NE(lookup_widget(w, name), nullptr) << name;
    // The settings are empty at this point, so passwords start hidden.
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(lookup_widget(w, "entry1"))));
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(lookup_widget(w, "entry2"))));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(lookup_widget(w, "label1"))), "Please enter the new password:");
    dlg.SetLabel("New prompt");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(lookup_widget(w, "label1"))), "New prompt");
    EXPECT_EQ(gtk_dialog_get_response_for_widget(GTK_DIALOG(w), lookup_widget(w, "cancelbutton1")),
              GTK_RESPONSE_CANCEL);
    // The OK button carries no response of its own, so a click does not end the dialog by itself;
    // its handler first checks the input.
    EXPECT_EQ(gtk_dialog_get_response_for_widget(GTK_DIALOG(w), lookup_widget(w, "okbutton1")), GTK_RESPONSE_NONE);
}

TEST_F(AdminDialogs, ShowPasswordsIsRememberedForTheNextDialog)
{
    {
        // The inner scope ends this dialog's life before the setting is read and the second dialog
        // is built.
        UserDialog first;
        GtkWidget* check = lookup_widget(first.GetWidget(), "checkbutton1");
        EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));
        // The toggle must act at once on both password fields.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
        EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(lookup_widget(first.GetWidget(), "entry1"))));
        EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(lookup_widget(first.GetWidget(), "entry2"))));
    }
    bool stored = false;
    // The default passed is the opposite of the expected value, so a missing key cannot pass as a
    // stored one. The later read uses true for the same reason.
    EXPECT_TRUE(g_objIni.GetValue("Other", "ShowPassword", stored, false));
    EXPECT_TRUE(stored);
    UserDialog second;
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(lookup_widget(second.GetWidget(), "checkbutton1"))));
    EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(lookup_widget(second.GetWidget(), "entry1"))));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(lookup_widget(second.GetWidget(), "checkbutton1")), FALSE);
    second.Destroy();
    EXPECT_TRUE(g_objIni.GetValue("Other", "ShowPassword", stored, true));
    EXPECT_FALSE(stored);
}

TEST_F(AdminDialogs, ModalDialogsChainTheTopLevelWindow)
{
    GtkDialogDriver driver;
    UserDialog outer;
    UserDialog inner;
    GtkWidget* seenOuter = nullptr;
    GtkWidget* seenInner = nullptr;
    // Saved now, because GetWidget returns null once the dialog is destroyed.
    GtkWidget* innerWidget = inner.GetWidget();
    driver.Push([&](GtkDialog*) {
        seenOuter = g_pWndTopLevel;
        // Queued while the outer run is still in progress, so the inner ShowModal is the run that
        // takes it.
        driver.Push([&](GtkDialog*) {
            seenInner = g_pWndTopLevel;
            return GTK_RESPONSE_CANCEL;
        });
        inner.ShowModal();
        inner.Destroy();
        // Destroying the inner dialog hands the top place back to the outer one.
        EXPECT_EQ(g_pWndTopLevel, outer.GetWidget());
        return GTK_RESPONSE_CANCEL;
    });
    EXPECT_EQ(outer.ShowModal(), GTK_RESPONSE_CANCEL);
    EXPECT_EQ(seenOuter, outer.GetWidget());
    EXPECT_EQ(seenInner, innerWidget);
    outer.Destroy();
    EXPECT_EQ(g_pWndTopLevel, nullptr);
    EXPECT_EQ(outer.GetWidget(), nullptr);

    // Destroying twice, or destroying a dialog never shown, leaves another
    // dialog's place in the chain alone.
    UserDialog shown;
    UserDialog never;
    driver.Push([](GtkDialog*) { return GTK_RESPONSE_CANCEL; });
    shown.ShowModal();
    never.Destroy();
    inner.Destroy();
    // The place is given up in Destroy, not when ShowModal returns, so this dialog still holds it.
    EXPECT_EQ(g_pWndTopLevel, shown.GetWidget());
    shown.Destroy();
    EXPECT_EQ(g_pWndTopLevel, nullptr);
    // -6 is GTK_RESPONSE_CANCEL.
    EXPECT_NE(LogText().find("Modal dialog exited with code=-6"), std::string::npos);
}

TEST_F(AdminDialogs, ScreenGeometryComesFromGdkMonitors)
{
    EXPECT_EQ(Dialog::GetMonitorCount(), 1);
    EXPECT_STREQ(Dialog::GetScreenSize(false), "1920x1040");
    // Without a window manager the work area is the whole monitor.
    EXPECT_STREQ(Dialog::GetScreenSize(true), "1920x1040");
    // The start values differ from the expected ones, so all four outputs must be written.
    int left = -1, top = -1, width = 0, height = 0;
    Dialog::GetMainScreenSize(left, top, width, height, false);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(width, kScreenWidth);
    EXPECT_EQ(height, kScreenHeight);
}

TEST_F(AdminDialogs, AdaptSizeKeepsTheWindowOnScreen)
{
    // Each row gives left, top, width and height before and after. In the first, left rises from
    // -10 to 0 and the width drops to 1920. In the third, the size shrinks to the room left: 1920
    // - 1800 = 120 and 1040 - 1000 = 40. A position wholly outside gets the full screen.
    struct Case {
        int in[4];
        int out[4];
    } cases[] = {
        {{-10, 20, 5000, 300}, {0, 20, 1920, 300}},
        {{100, 100, 800, 600}, {100, 100, 800, 600}},
        {{1800, 1000, 400, 400}, {1800, 1000, 120, 40}},
        {{3000, 3000, 400, 400}, {0, 0, 1920, 1040}},
    };
    for (const Case& c : cases) {
        int l = c.in[0], t = c.in[1], w = c.in[2], h = c.in[3];
        Dialog::AdaptSize(l, t, w, h, false);
        EXPECT_EQ(l, c.out[0]);
        EXPECT_EQ(t, c.out[1]);
        EXPECT_EQ(w, c.out[2]);
        EXPECT_EQ(h, c.out[3]);
    }
    EXPECT_NE(LogText().find("Window width doesn't fit into the screen"), std::string::npos);
    // A monitor that does not start at the origin keeps the window inside it.
    int l = 0, t = 0, w = 500, h = 500;
    // This monitor spans 1920 to 3200, so a left edge of 0 moves to 1920 and the width of 500
    // fits.
    Dialog::EnsurePosWithinScreen(l, t, w, h, 1920, 0, 1280, 1024);
    EXPECT_EQ(l, 1920);
    EXPECT_EQ(w, 500);
    // From 2900 only 3200 - 2900 = 300 remain, so the width is cut while the position stays.
    l = 2900, w = 500;
    Dialog::EnsurePosWithinScreen(l, t, w, h, 1920, 0, 1280, 1024);
    EXPECT_EQ(w, 300);
    // No screen: nothing changes.
    l = -5, w = 50;
    Dialog::EnsurePosWithinScreen(l, t, w, h, 0, 0, 0, 0);
    EXPECT_EQ(l, -5);
}

TEST_F(AdminDialogs, StoreAndRestoreSize)
{
    UserDialog dlg;
    GtkWidget* w = dlg.GetWidget();
    gtk_window_move(GTK_WINDOW(w), 40, 50);
    gtk_window_resize(GTK_WINDOW(w), 320, 240);
    gtk_widget_show(w);
    ProcessEvents();
    dlg.StoreSize("UserDlg");
    int left = 0, top = 0, width = 0, height = 0;
    // The stored values are compared with the geometry read back, not with the numbers requested
    // above, because GTK may enlarge a window to the minimum its content needs.
    Dialog::GetSize(w, left, top, width, height);
    int v = 0;
    EXPECT_TRUE(g_objIni.GetValue("UserDlg", "LastPos_Left", v, -1));
    EXPECT_EQ(v, left);
    EXPECT_TRUE(g_objIni.GetValue("UserDlg", "LastPos_Width", v, -1));
    EXPECT_EQ(v, width);
    EXPECT_TRUE(g_objIni.KeyExists("UserDlg", "LastPos_Top"));
    EXPECT_TRUE(g_objIni.KeyExists("UserDlg", "LastPos_Height"));

    // A section without keys: the window goes to the screen's origin and
    // keeps its size.
    dlg.RestoreSize("NoSuchDialog");
    ProcessEvents();
    int l2 = -1, t2 = -1, w2 = 0, h2 = 0;
    Dialog::GetSize(w, l2, t2, w2, h2);
    EXPECT_EQ(l2, 0);
    EXPECT_EQ(t2, 0);
    EXPECT_EQ(w2, width);
    EXPECT_EQ(h2, height);
    EXPECT_NE(LogText().find("Restore old size for window 'NoSuchDialog' (L-1,T-1,W-1,H-1)"), std::string::npos);
}

TEST_F(AdminDialogs, DarkTitleBarNeedsARealizedWindow)
{
    GtkWidget* unrealized = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // A window that was never shown has no GdkWindow yet, so the call logs an error instead of
    // setting the variant.
    ForceDarkModeWindowTitleBar(unrealized);
    EXPECT_NE(LogText().find("Error setting dark mode, not a window"), std::string::npos);
    gtk_widget_destroy(unrealized);
    // A shown window takes the dark variant without complaint.
    ForceDarkModeWindowTitleBar(window1);
}

}  // namespace
