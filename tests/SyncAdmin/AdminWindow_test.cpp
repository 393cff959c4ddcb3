// The main window of the administration program under an X server of the
// test's own (Xvfb): the refresh timer and its modal-depth rule, the safe
// download name, and, against the real ZtSyncServer program, every action
// driven through the window's widgets, with screenshots of the three pages.
#include "AdminCallbacks.h"
#include "AdminStartup.h"
#include "DownloadName.h"
#include "MainWindow.h"
#include "gui/Dialog.h"
#include "gui/FileDialog.h"
#include "gui/GuiGlobals.h"
#include "support.h"
#include "support/AdminServerTest.h"
#include "support/FileChooserDriver.h"
#include "support/GtkDialogDriver.h"
#include "support/GtkDisplayEnvironment.h"
#include "support/GtkWindowShot.h"
#include "support/NetTestPeer.h"
#include "support/TempDir.h"

#include "RestSession.h"
#include "debug/CircularBuffer.h"
#include "logger.h"
#include "sync/SyncClientAdmin.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One X server and one GTK for the whole program.
class DisplayEnvironment : public GtkDisplayEnvironment
{
public:
    DisplayEnvironment() : GtkDisplayEnvironment(1280, 800) {}
    void SetUp() override
    {
        GtkDisplayEnvironment::SetUp();
        // The pointer is set under the log's own mutex. The mutex is recursive, so this thread can
        // take it again while the lock is held.
        std::lock_guard<std::recursive_mutex> lock(xLog_Mutex());
        if (!g_objCrashLog)
            g_objCrashLog = new CircularBuffer(200000);
        xLog_AddTarget(LOG_TARGET_BUFFER, 8, nullptr);
    }
    void TearDown() override { xLog_CloseAllTargets(); }
};

::testing::Environment* const g_pDisplayEnv = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Handles what is already due and returns as soon as nothing is pending; it does not wait for
// timers that are still running.
void ProcessEvents()
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

std::string ShotPath(const char* name)
{
    // The folder is made on first use; create_directories accepts one that already exists, so
    // tests may share it.
    std::string dir = std::string(ZT_BINARY_DIR) + "/test-output/admin-window";
    std::filesystem::create_directories(dir);
    return dir + "/" + name;
}

// Looks the widget up by name from window1, so it works between CreateWindow and DestroyWindow.
GtkWidget* W(const char* name)
{
    return lookup_widget(window1, name);
}

GtkNotebook* Notebook()
{
    return GTK_NOTEBOOK(W("notebook1"));
}

// Reads the names shown in a list, top-level rows in model order. Both the users and the documents
// list keep the name in column 1.
std::vector<std::string> Column1(const char* view)
{
    std::vector<std::string> out;
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(W(view)));
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
        gchar* text = nullptr;
        // GTK hands out a copy of the text that must be freed here; a cell without text gives null
        // and is stored as an empty string.
        gtk_tree_model_get(model, &iter, 1, &text, -1);
        out.push_back(text ? text : "");
        g_free(text);
    }
    return out;
}

// Puts each text in brackets for failure messages, so that empty ones stay visible: "a" and ""
// give "[a][]".
std::string Joined(const std::vector<std::string>& texts)
{
    std::string out;
    for (const std::string& t : texts)
        out += "[" + t + "]";
    return out;
}

// Works on a copy, so that lists can be compared without depending on the order of their rows.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Selects exactly the rows of `view` whose column 1 is `name`; their count.
int SelectByName(const char* view, const std::string& name)
{
    GtkTreeView* tree = GTK_TREE_VIEW(W(view));
    GtkTreeModel* model = gtk_tree_view_get_model(tree);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(tree);
    // Rows selected earlier would stay selected in a list that allows several, and the next action
    // would then work on them too.
    gtk_tree_selection_unselect_all(selection);
    int count = 0;
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
        gchar* text = nullptr;
        gtk_tree_model_get(model, &iter, 1, &text, -1);
        if (name == (text ? text : "")) {
            gtk_tree_selection_select_iter(selection, &iter);
            count++;
        }
        g_free(text);
    }
    return count;
}

// A step that answers a message box with `response` and records its text.
GtkDialogDriver::Step Answer(int response, std::string* text = nullptr)
{
    // Captures the pointer and not the string, so the caller's string must still exist when the
    // box is answered. The text is read before the press, while the box is certain to be open.
    return [=](GtkDialog* d) {
        if (text)
            *text = GtkDialogDriver::LabelTexts(gtk_dialog_get_content_area(d));
        EXPECT_TRUE(GtkDialogDriver::Press(d, response));
        return response;
    };
}

// Fills the user dialog and presses OK.
GtkDialogDriver::Step FillUser(const char* name, const char* password)
{
    return [=](GtkDialog* d) {
        // A null name leaves the entry as the dialog filled it, which the change of password needs
        // because its name is read-only.
        if (name)
            gtk_entry_set_text(GTK_ENTRY(lookup_widget(GTK_WIDGET(d), "entry0")), name);
        // The same text goes into both password entries, so the two agree.
        gtk_entry_set_text(GTK_ENTRY(lookup_widget(GTK_WIDGET(d), "entry1")), password);
        gtk_entry_set_text(GTK_ENTRY(lookup_widget(GTK_WIDGET(d), "entry2")), password);
        // The dialog is answered by a click on its own button, so the button's handler does the
        // work and the step has no response of its own to give.
        gtk_button_clicked(GTK_BUTTON(lookup_widget(GTK_WIDGET(d), "okbutton1")));
        return GTK_RESPONSE_NONE;
    };
}

// The window of each test, built as the program builds it.
class WindowTest
{
protected:
    void CreateWindow()
    {
        // The settings are global to the process, so keys stored by an earlier test would
        // otherwise still be there when the window is built.
        g_objIni.ClearAll();
        g_pWndTopLevel = nullptr;
        // With the flag at 0 the chooser is an ordinary GtkDialog, which the dialog driver's steps
        // can cast and fill; the native chooser is not a GtkDialog.
        g_bUseNativeFileDlg = 0;
        g_wnd.Create();
        ProcessEvents();
    }
    void DestroyWindow()
    {
        // The timer goes first, so that it cannot fire for a window that no longer exists. An id
        // of 0 means that none is running.
        if (g_nRefreshTimerID) {
            g_source_remove(g_nRefreshTimerID);
            g_nRefreshTimerID = 0;
        }
        if (window1) {
            GtkWidget* window = window1;
            // The program's quit handler is taken off before the window is destroyed, so that
            // tearing down a test does not run it. The match is by function and null data
            // together.
            g_signal_handlers_disconnect_by_func(window, (gpointer)on_quit1_activate, nullptr);
            gtk_widget_destroy(window);
            window1 = nullptr;
        }
        g_sync.reset();
        // Load times of 0 make both lists look overdue, the same start for every test whatever ran
        // before it.
        g_nTimeUserListLoaded = 0;
        g_nTimeFileListLoaded = 0;
        SetServerProgramFolder("");
        ProcessEvents();
    }
};

// ---- Safe download name -----------------------------------------------------

TEST(AdminWindowNames, DownloadNameIsASafeBaseName)
{
    // Both kinds of slash end a folder name, and what follows the last one is kept. Control
    // characters go before leading dots do: "\x01.\x02.rc" becomes "..rc" and then "rc". Trailing
    // dots stay, and a name with nothing left becomes "document".
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"notes.ztdb", "notes.ztdb"},
        {"my notes (2).html", "my notes (2).html"},
        {"../../etc/passwd", "passwd"},
        {"/abs/path/doc.ztdb", "doc.ztdb"},
        {"..\\..\\win\\doc.ztdb", "doc.ztdb"},
        {"mixed/back\\slash.txt", "slash.txt"},
        {".hidden", "hidden"},
        {"...", "document"},
        {"..", "document"},
        {"", "document"},
        {"dir/", "document"},
        {"a\nb\tc\x7f.txt", "abc.txt"},
        {"\x01.\x02.rc", "rc"},
        {"ok.name.", "ok.name."},
        {"Ünïcödé.ztdb", "Ünïcödé.ztdb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeDownloadName(c.in), c.out) << c.in;
    EXPECT_EQ(SafeDownloadName(nullptr), "document");
    // Broken UTF-8 is mended, so the chooser can show it.
    std::string mended = SafeDownloadName("bad\xff\xfe.txt");
    // Checks validity and the kept extension, not the exact characters that take the place of the
    // broken bytes.
    EXPECT_TRUE(g_utf8_validate(mended.c_str(), -1, nullptr));
    EXPECT_NE(mended.find(".txt"), std::string::npos);
}

// ---- Without a server: timer and modal depth, login checks, file dialog ---

class AdminWindowOffline : public ::testing::Test, public WindowTest
{
protected:
    void SetUp() override
    {
        CreateWindow();
        // A server that is down: nothing listens on this port.
        m_nPort = nettest::FreePort();
        ASSERT_GT(m_nPort, 0);
        // CreateSyncClient also sets g_sync, the client the window's actions use, so they all go
        // to the dead port from here on.
        syncadmin::CreateSyncClient()->SetServer("127.0.0.1", m_nPort, "admin", "x");
        g_sync->SetReadTimeout(5000);
    }
    void TearDown() override { DestroyWindow(); }
    int m_nPort = -1;
};

TEST_F(AdminWindowOffline, ADownServerShowsOneErrorBoxWhileTheTimerKeepsFiring)
{
    GtkDialogDriver driver;
    gtk_notebook_set_current_page(Notebook(), 2);
    // Twenty seconds is past the limit of fourteen, so with the documents page in front the next
    // tick has to load.
    g_nTimeFileListLoaded = time(nullptr) - 20;
    int depthInBox = -1;
    driver.Push([&](GtkDialog* d) {
        depthInBox = Dialog::GetModalDepth();
        // Ticks while the box is open do nothing at all.
        g_nTimeFileListLoaded = 0;
        // The load time was just set to 0 and the page is visible, so the list is overdue; the
        // open box is the one thing that holds these ticks back.
        for (int i = 0; i < 3; i++)
            EXPECT_TRUE(refresh_data_list_timer(nullptr));
        GtkDialogDriver::Press(d, GTK_RESPONSE_OK);
        return GTK_RESPONSE_OK;
    });
    // The answer must be TRUE even after a failed load, because FALSE would make GLib remove the
    // timer. The step above zeroed the load time, so the fresh time checked below was written
    // after the box had closed.
    EXPECT_TRUE(refresh_data_list_timer(nullptr));
    EXPECT_EQ(driver.Runs(), 1);
    EXPECT_EQ(depthInBox, 1);
    EXPECT_EQ(Dialog::GetModalDepth(), 0);
    ASSERT_EQ(driver.Texts().size(), 1u);
    EXPECT_EQ(driver.Texts()[0].rfind("Error listing documents:\n", 0), 0u) << driver.Texts()[0];
    // The failed load counts as a load: the next tick is too early.
    EXPECT_GE(g_nTimeFileListLoaded, time(nullptr) - 2);
    // Ticks again at once: the timer stays alive, but the list is too new for a second load and a
    // second box.
    EXPECT_TRUE(refresh_data_list_timer(nullptr));
    EXPECT_EQ(driver.Runs(), 1);
}

TEST_F(AdminWindowOffline, OnlyTheVisibleListIsReloadedAndOnlyWhenOlderThanFourteenSeconds)
{
    GtkDialogDriver driver;
    // The load times below are set relative to this moment, so the test needs no waiting.
    const time_t now = time(nullptr);
    // Page 0 reloads nothing, however old the lists are.
    gtk_notebook_set_current_page(Notebook(), 0);
    g_nTimeUserListLoaded = 0;
    g_nTimeFileListLoaded = 0;
    // A load would fail against the dead port and open a box, so a count of 0 boxes means that no
    // list was requested.
    refresh_data_list_timer(nullptr);
    EXPECT_EQ(driver.Runs(), 0);
    // Users page, loaded 10 s ago: too early.
    gtk_notebook_set_current_page(Notebook(), 1);
    g_nTimeUserListLoaded = now - 10;
    refresh_data_list_timer(nullptr);
    EXPECT_EQ(driver.Runs(), 0);
    // Old enough: the users list (only) is loaded.
    g_nTimeUserListLoaded = now - 20;
    driver.Push(Answer(GTK_RESPONSE_OK));
    refresh_data_list_timer(nullptr);
    // An assertion, because the next line reads the first text and there must be one.
    ASSERT_EQ(driver.Runs(), 1);
    EXPECT_EQ(driver.Texts()[0].rfind("Error listing users:\n", 0), 0u) << driver.Texts()[0];
    // Still 0, though that list is just as overdue: the tick touched the visible page's list
    // alone.
    EXPECT_EQ(g_nTimeFileListLoaded, 0);
}

TEST_F(AdminWindowOffline, ModalDepthCountsNestedRunsOfDialogsAndFileChoosers)
{
    GtkDialogDriver driver;
    EXPECT_EQ(Dialog::GetModalDepth(), 0);
    std::vector<int> depths;
    // The runner stands in for showing the chooser and notes the depth while DoModal is in
    // progress.
    FileDialog::Runner previous = FileDialog::SetRunner([&](GtkFileChooser*) {
        depths.push_back(Dialog::GetModalDepth());
        return GTK_RESPONSE_CANCEL;
    });
    driver.Push([&](GtkDialog* d) {
        depths.push_back(Dialog::GetModalDepth());
        // A box opened from inside a box.
        {
            // The scope counts one level up until its block ends. The box gives 1, this scope 2,
            // and the chooser opened later 1 again, which shows that both levels were given back.
            Dialog::ModalScope inner;
            depths.push_back(Dialog::GetModalDepth());
        }
        GtkDialogDriver::Press(d, GTK_RESPONSE_OK);
        return GTK_RESPONSE_OK;
    });
    ShowClientError("x");
    FileDialog dlg(false, false, false);
    EXPECT_FALSE(dlg.DoModal());
    // The runner belongs to the class and not to one dialog, and the lambda refers to locals of
    // this test, so the previous one is put back.
    FileDialog::SetRunner(previous);
    EXPECT_EQ(depths, (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(Dialog::GetModalDepth(), 0);
}

TEST_F(AdminWindowOffline, EmptyClientErrorIsShownAsInvalidReply)
{
    GtkDialogDriver driver;
    std::string text;
    driver.Push(Answer(GTK_RESPONSE_OK, &text));
    ShowClientError("");
    EXPECT_EQ(text, "Invalid reply from server");
    // The same string is used again, so the second check also proves that the new box's text
    // replaced the old one.
    driver.Push(Answer(GTK_RESPONSE_OK, &text));
    ShowClientError("403 (Forbidden)");
    EXPECT_EQ(text, "403 (Forbidden)");
}

TEST_F(AdminWindowOffline, LoginChecksTheEntriesBeforeAnyCall)
{
    GtkDialogDriver driver;
    // Each row has exactly one bad entry, so the message tells which check stopped the login.
    // Zero, a negative number and plain letters all count as a bad port.
    const struct {
        const char* host;
        const char* port;
        const char* pass;
        const char* message;
    } cases[] = {
        {"", "57201", "pw", "Invalid host name!"},   {"127.0.0.1", "", "pw", "Invalid port!"},
        {"127.0.0.1", "0", "pw", "Invalid port!"},   {"127.0.0.1", "-5", "pw", "Invalid port!"},
        {"127.0.0.1", "abc", "pw", "Invalid port!"}, {"127.0.0.1", "57201", "", "Empty password!"},
    };
    for (const auto& c : cases) {
        gtk_entry_set_text(GTK_ENTRY(W("login_server")), c.host);
        gtk_entry_set_text(GTK_ENTRY(W("login_port")), c.port);
        gtk_entry_set_text(GTK_ENTRY(W("login_pass")), c.pass);
        std::string text;
        // The step is queued before the click, because the box opens and is answered inside the
        // click.
        driver.Push(Answer(GTK_RESPONSE_OK, &text));
        gtk_button_clicked(GTK_BUTTON(W("login_button")));
        EXPECT_EQ(text, c.message) << c.host << " " << c.port;
    }
    // A failed login: the address is kept, the tabs stay hidden, no timer.
    gtk_entry_set_text(GTK_ENTRY(W("login_server")), "127.0.0.1");
    // The port ends in an "x" so that the text typed and the number in it differ.
    gtk_entry_set_text(GTK_ENTRY(W("login_port")), (std::to_string(m_nPort) + "x").c_str());
    gtk_entry_set_text(GTK_ENTRY(W("login_pass")), "pw");
    std::string text;
    driver.Push(Answer(GTK_RESPONSE_OK, &text));
    gtk_button_clicked(GTK_BUTTON(W("login_button")));
    EXPECT_FALSE(text.empty());
    // The settings keep the entry as typed, for example "40000x" and not 40000.
    std::string port;
    g_objIni.GetValue("Sync", "Port", port, "");
    EXPECT_EQ(port, std::to_string(m_nPort) + "x");
    EXPECT_FALSE(gtk_notebook_get_show_tabs(Notebook()));
    EXPECT_EQ(g_nRefreshTimerID, 0u);
    // No queued answer is left over, so every expected box did appear.
    EXPECT_EQ(driver.Pending(), 0u);
}

TEST_F(AdminWindowOffline, MissingServerProgramIsReportedAndNothingStarts)
{
    GtkDialogDriver driver;
    TempDir empty;
    // An empty folder cannot contain the server program, whatever is installed on the machine.
    SetServerProgramFolder(empty.path());
    // Compared with the earlier value and not with a fixed one, as another test in the same
    // process may have started a server.
    const int before = GetLastServerPid();
    std::string text;
    driver.Push(Answer(GTK_RESPONSE_OK, &text));
    gtk_button_clicked(GTK_BUTTON(W("start_server_button")));
    EXPECT_EQ(text, "ZtSyncServer program not found!");
    EXPECT_EQ(GetLastServerPid(), before);
}

TEST_F(AdminWindowOffline, DeleteKeyWithControlDoesNothing)
{
    GtkDialogDriver driver;
    // The event is built by hand and given straight to the handler. FALSE means not handled, so
    // GTK would pass the key on.
    GdkEventKey key = {};
    key.type = GDK_KEY_PRESS;
    key.keyval = GDK_KEY_Delete;
    key.state = GDK_CONTROL_MASK;
    EXPECT_FALSE(file_list_keyboard_handler(W("treeview5"), &key, nullptr));
    key.keyval = GDK_KEY_a;
    key.state = 0;
    EXPECT_FALSE(file_list_keyboard_handler(W("treeview5"), &key, nullptr));
    EXPECT_EQ(driver.Runs(), 0);
}

TEST_F(AdminWindowOffline, SaveDialogGivesTheNameTheExtensionOfTheCurrentFilter)
{
    TempDir dir;
    // A filter with one extension sets it: "a.txt" becomes "a.html" and "noext" becomes
    // "noext.html". With two patterns, or with "*", there is no single extension to give, so the
    // typed name stays.
    const struct {
        const char* filter;
        const char* patterns;
        const char* typed;
        const char* chosen;
    } cases[] = {
        {"HTML files (*.html)", "*.html", "a.txt", "a.html"},
        {"HTML files (*.html)", "*.html", "b.html", "b.html"},
        {"HTML files (*.html)", "*.html", "noext", "noext.html"},
        {"Documents (*.ztd, *.ztdb)", "*.ztd|*.ztdb", "c.txt", "c.txt"},
        {"All files", "*", "d.txt", "d.txt"},
    };
    for (const auto& c : cases) {
        FileDialog dlg(false, false, false);
        ASSERT_FALSE(dlg.IsNative());
        dlg.AddFilter(c.filter, c.patterns);
        dlg.SetCurFilter(0);
        // The runner types the name into the real chooser and confirms it; the extension is
        // settled between that and GetFilename.
        FileDialog::Runner previous = FileDialog::SetRunner([&](GtkFileChooser* chooser) {
            EXPECT_TRUE(chooserdrv::ChooseSavePath(chooser, dir.path(), c.typed));
            return (int)GTK_RESPONSE_OK;
        });
        EXPECT_TRUE(dlg.DoModal());
        FileDialog::SetRunner(previous);
        const char* path = dlg.GetFilename();
        // A null path is turned into an empty string first, since building a std::string from null
        // is undefined.
        EXPECT_EQ(path ? std::string(path) : "", dir.path() + "/" + c.chosen) << c.filter << " " << c.typed;
    }
}

TEST_F(AdminWindowOffline, CancelledFileDialogIsFalseAndShownHiddenFilesAreRemembered)
{
    // The settings were cleared with the new window, so this is the default. The temporary dialog
    // lives until the end of the statement, long enough for its chooser to be asked.
    EXPECT_FALSE(gtk_file_chooser_get_show_hidden(FileDialog(false, false, false).GetChooser()));
    // Turns hidden files on and then cancels: the choice must be remembered although no file was
    // picked.
    FileDialog::Runner previous = FileDialog::SetRunner([](GtkFileChooser* chooser) {
        gtk_file_chooser_set_show_hidden(chooser, TRUE);
        return (int)GTK_RESPONSE_CANCEL;
    });
    {
        FileDialog dlg(false, false, false);
        EXPECT_FALSE(dlg.DoModal());
    }
    FileDialog::SetRunner(previous);
    // A dialog opened with another first argument takes over the remembered choice too, so it is
    // not tied to one kind of dialog.
    FileDialog next(true, false, false);
    EXPECT_TRUE(gtk_file_chooser_get_show_hidden(next.GetChooser()));
    bool stored = false;
    g_objIni.GetValue("Display", "FileDialogShowHidden", stored, false);
    EXPECT_TRUE(stored);
    // The desktop's chooser is chosen by the flag, and is local-only too.
    g_bUseNativeFileDlg = 1;
    FileDialog native(false, false, false);
    EXPECT_TRUE(native.IsNative());
    EXPECT_TRUE(GTK_IS_FILE_CHOOSER_NATIVE(native.GetChooser()));
    EXPECT_TRUE(gtk_file_chooser_get_local_only(native.GetChooser()));
    EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(native.GetChooser()));
    // Back to the GTK chooser, as the flag is global and the dialog driver depends on it.
    g_bUseNativeFileDlg = 0;
}

std::vector<std::string> MenuLabels(GtkWidget* menu)
{
    std::vector<std::string> out;
    // GTK returns a new list whose items still belong to the menu, so the list is freed below and
    // the items are not.
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = items; l; l = l->next)
        out.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
    g_list_free(items);
    return out;
}

TEST_F(AdminWindowOffline, ContextMenusOpenOnTheRightButtonWithTheirItems)
{
    const struct {
        const char* view;
        gboolean (*handler)(GtkWidget*, GdkEventButton*, gpointer);
        std::vector<std::string> items;
    } cases[] = {
        {"treeview4", on_user_ctx_menu_activate, {"Refresh List", "Insert User", "Delete User", "Change Password"}},
        {"treeview5", on_file_ctx_menu_activate, {"Refresh List", "Delete Document", "Download Document"}},
    };
    // The table's order matches the notebook's: page 1 holds the users list and page 2 the
    // documents list.
    int page = 1;
    for (const auto& c : cases) {
        GtkWidget* view = W(c.view);
        gtk_notebook_set_current_page(Notebook(), page++);
        // The page has to be drawn first; the view gets its GDK window when it is realized, and
        // the event below needs that window.
        ASSERT_TRUE(gtkshot::WaitForDraw(window1));
        ASSERT_NE(gtk_widget_get_window(view), nullptr);
        GdkEventButton event = {};
        event.type = GDK_BUTTON_RELEASE;
        event.window = gtk_widget_get_window(view);
        // The event names a real pointer device and the view's window, as one from the X server
        // would, so that a menu can be placed by it.
        event.device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
        event.button = 1;
        EXPECT_FALSE(c.handler(view, &event, nullptr)) << c.view;
        // The open menu is kept as data on the view, so a null here shows that the left button
        // made none.
        EXPECT_EQ(g_object_get_data(G_OBJECT(view), "ZtContextMenu"), nullptr);
        event.button = 3;
        EXPECT_TRUE(c.handler(view, &event, nullptr)) << c.view;
        GtkWidget* menu = GTK_WIDGET(g_object_get_data(G_OBJECT(view), "ZtContextMenu"));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(MenuLabels(menu), c.items);
        // Closed before the next round, so that this menu does not hold the pointer while the
        // other view is tested.
        gtk_menu_popdown(GTK_MENU(menu));
        ProcessEvents();
    }
}

// ---- Against the real server -----------------------------------------------

class AdminWindowE2E : public AdminServerTest, public WindowTest
{
protected:
    void SetUp() override
    {
        AdminServerTest::SetUp();
        CreateWindow();
        // Has to follow CreateWindow, which clears the settings. The path points the window's
        // client to the test server's own certificate.
        g_objIni.SetValue("Sync", "TrustedCertificate", ConfigDir() + "/server.pem");
    }
    void TearDown() override
    {
        // The window, its timer and its client go before the server does, so no refresh can run
        // into a server that has stopped.
        DestroyWindow();
        AdminServerTest::TearDown();
    }

    // `shot`: writes the login page's screenshot (one test does, as ctest
    // runs the tests side by side).
    void LogIn(GtkDialogDriver& driver, bool shot = false)
    {
        gtk_entry_set_text(GTK_ENTRY(W("login_server")), "127.0.0.1");
        gtk_entry_set_text(GTK_ENTRY(W("login_port")), std::to_string(m_nPort).c_str());
        gtk_entry_set_text(GTK_ENTRY(W("login_pass")), kAdminPassword);
        std::string error;
        if (shot) {
            ASSERT_TRUE(gtkshot::SavePng(window1, ShotPath("login-page.png"), error)) << error;
        }
        gtk_button_clicked(GTK_BUTTON(W("login_button")));
        // Success is seen by the absence of any box, so LogIn must come before a test's first
        // dialog. On failure the last box's text and the server's output are printed.
        ASSERT_EQ(driver.Runs(), 0) << driver.Texts().back() << m_objServer.Output();
        ASSERT_NE(g_sync.get(), nullptr);
        EXPECT_TRUE(gtk_notebook_get_show_tabs(Notebook()));
        // A login leads to page 2, the documents list, so tests that need the users list visible
        // switch pages themselves.
        EXPECT_EQ(gtk_notebook_get_current_page(Notebook()), 2);
        EXPECT_NE(g_nRefreshTimerID, 0u);
    }
};

TEST_F(AdminWindowE2E, UsersAreCreatedGivenANewPasswordAndDeletedThroughTheWindow)
{
    GtkDialogDriver driver;
    LogIn(driver, true);
    // Kept for the end of the test, where a second login must leave the same timer id.
    const guint timer = g_nRefreshTimerID;

    driver.Push(FillUser("alice", "first-pass"));
    cb_on_user_insert(nullptr, nullptr);
    driver.Push(FillUser("bob", "bob-pass"));
    cb_on_user_insert(nullptr, nullptr);
    // No refresh is requested here: the insert action itself has to bring the list up to date.
    EXPECT_EQ(Sorted(Column1("treeview4")), (std::vector<std::string>{"admin", "alice", "bob"}));
    // The exact administrator name is refused here, another case goes to the server.
    std::string text;
    // Two steps for one call: the first fills the user dialog, the second answers the box that
    // refuses the name.
    driver.Push(FillUser("admin", "x"));
    driver.Push(Answer(GTK_RESPONSE_OK, &text));
    cb_on_user_insert(nullptr, nullptr);
    EXPECT_EQ(text, "Can not add admin user!");

    gtk_notebook_set_current_page(Notebook(), 1);
    // The change of password below works on the selected row, so this selection serves the
    // screenshot and that call.
    SelectByName("treeview4", "alice");
    std::string error;
    ASSERT_TRUE(gtkshot::SavePng(window1, ShotPath("users-page.png"), error)) << error;

    // Change alice's password: the name is shown read-only.
    bool nameEditable = true;
    // Looks at the name entry first and then hands the same dialog to a FillUser step, with a null
    // name so that "alice" stays.
    driver.Push([&](GtkDialog* d) {
        GtkWidget* name = lookup_widget(GTK_WIDGET(d), "entry0");
        nameEditable = gtk_editable_get_editable(GTK_EDITABLE(name));
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(name)), "alice");
        return FillUser(nullptr, "second-pass")(d);
    });
    cb_on_user_change_pass(nullptr, nullptr);
    EXPECT_FALSE(nameEditable);
    // New clients log in with the old and the new password, so the change is proved at the server
    // and not just in the window.
    EXPECT_FALSE(NewClient("alice", "first-pass")->Login(error));
    EXPECT_TRUE(NewClient("alice", "second-pass")->Login(error)) << error;

    // "No" deletes nothing; "Yes" deletes the selection.
    SelectByName("treeview4", "alice");
    driver.Push(Answer(GTK_RESPONSE_NO, &text));
    cb_on_user_delete(nullptr, nullptr);
    EXPECT_EQ(text, "Are you sure you want to delete selected user?");
    EXPECT_EQ(Sorted(Column1("treeview4")), (std::vector<std::string>{"admin", "alice", "bob"}));
    // The selection made before the "No" still stands, so the same row is deleted now without
    // selecting it again.
    driver.Push(Answer(GTK_RESPONSE_YES));
    cb_on_user_delete(nullptr, nullptr);
    EXPECT_EQ(Sorted(Column1("treeview4")), (std::vector<std::string>{"admin", "bob"}));
    std::vector<SyncClientAdmin::UserInfo> users;
    // Asks the server itself, since a row gone from the view would not prove that the user is
    // gone.
    ASSERT_TRUE(g_sync->ListUsers(users, error)) << error;
    std::vector<std::string> names;
    for (const auto& u : users)
        names.push_back(u.name);
    EXPECT_EQ(Sorted(names), (std::vector<std::string>{"admin", "bob"}));

    // A second login keeps the one timer.
    gtk_button_clicked(GTK_BUTTON(W("login_button")));
    EXPECT_EQ(g_nRefreshTimerID, timer);
    EXPECT_EQ(driver.Pending(), 0u);
}

TEST_F(AdminWindowE2E, DocumentsAreListedDownloadedUnderASafeNameAndDeleted)
{
    GtkDialogDriver driver;
    LogIn(driver);
    TempDir files;
    std::string error;

    // Uploaded by a user's client (one administrator session at a time: the
    // window keeps it); the window shows the documents after a refresh.
    ASSERT_GT(g_sync->CreateUser("uploader", "up-pass", error), 0) << error;
    std::unique_ptr<SyncClientAdmin> other = NewClient("uploader", "up-pass");
    ASSERT_TRUE(other->Login(error)) << error;
    std::string content;
    // Two thousand numbered notes make a body of many kilobytes in which a lost or swapped part
    // would show in the comparison.
    for (int i = 0; i < 2000; i++)
        content += "<p>note " + std::to_string(i) + "</p>";
    ASSERT_TRUE(TempDir::WriteFile(files.File("up.html"), content));
    SyncClientAdmin::DocumentInfo info;
    // The name contains a path on purpose. The server stores it unchanged, as the list shows
    // below, so the download has to reduce it to "q3.ztd".
    info.name = "../reports/q3.ztd";
    info.uid = "UID-77";
    info.title = "Quarter";
    // A document is made in two calls: this one registers it and returns its id, and the upload
    // then sends the content under that id.
    const int id = other->AddDocument(info, error);
    ASSERT_GT(id, 0) << error;
    ASSERT_TRUE(other->UploadDocument(files.File("up.html").c_str(), id, error)) << error;
    info.name = "second.ztd";
    info.uid = "UID-78";
    const int id2 = other->AddDocument(info, error);
    ASSERT_GT(id2, 0) << error;
    ASSERT_TRUE(other->UploadDocument(files.File("up.html").c_str(), id2, error)) << error;
    cb_on_file_list_refresh(nullptr, nullptr);
    EXPECT_EQ(Sorted(Column1("treeview5")), (std::vector<std::string>{"../reports/q3.ztd", "second.ztd"}));
    SelectByName("treeview5", "../reports/q3.ztd");
    ASSERT_TRUE(gtkshot::SavePng(window1, ShotPath("files-page.png"), error)) << error;

    // Both selected: the first dialog is cancelled, only the second is saved.
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(W("treeview5")));
    gtk_tree_selection_select_all(selection);
    std::vector<std::string> offered;
    bool localOnly = false, confirms = false;
    // The driver passes the file chooser as a plain dialog, which can be cast because the native
    // chooser is switched off.
    driver.Push([&](GtkDialog* d) {
        gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(d));
        offered.push_back(name ? name : "");
        g_free(name);
        return (int)GTK_RESPONSE_CANCEL;
    });
    driver.Push([&](GtkDialog* d) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
        gchar* name = gtk_file_chooser_get_current_name(chooser);
        offered.push_back(name ? name : "");
        g_free(name);
        localOnly = gtk_file_chooser_get_local_only(chooser);
        confirms = gtk_file_chooser_get_do_overwrite_confirmation(chooser);
        // Saves under a name other than the offered one, so the file found afterwards shows that
        // the user's choice was used.
        EXPECT_TRUE(chooserdrv::ChooseSavePath(chooser, files.path(), "saved.ztd"));
        return (int)GTK_RESPONSE_OK;
    });
    cb_on_document_download(nullptr, nullptr);
    // One dialog per row, in list order, each offering the safe name.
    EXPECT_EQ(Sorted(offered), (std::vector<std::string>{"q3.ztd", "second.ztd"}));
    EXPECT_TRUE(localOnly);
    EXPECT_TRUE(confirms);
    // Compared inside EXPECT_TRUE so that a failure prints the boxes' texts and not two long
    // documents.
    EXPECT_TRUE(TempDir::ReadFile(files.File("saved.ztd")) == content) << Joined(driver.Texts());
    EXPECT_FALSE(TempDir::Exists(files.File("q3.ztd")));
    EXPECT_FALSE(TempDir::Exists(files.File("second.ztd")));
    // The two files are the uploaded "up.html" and "saved.ztd". A third would be a leftover of the
    // download.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files.path()), {}), 2);

    // Confirmed without a file name: a cancel, nothing downloaded, no box.
    SelectByName("treeview5", "second.ztd");
    // This chooser is handled by its own runner and not by the driver, so the driver's count below
    // would rise for a message box alone.
    FileDialog::Runner previous = FileDialog::SetRunner([](GtkFileChooser* c) {
        gtk_file_chooser_unselect_all(c);
        gtk_file_chooser_set_current_name(c, "");
        return (int)GTK_RESPONSE_OK;
    });
    const int runs = driver.Runs();
    cb_on_document_download(nullptr, nullptr);
    FileDialog::SetRunner(previous);
    EXPECT_EQ(driver.Runs(), runs);

    // Delete key on the list: asks (untranslated question), Yes deletes.
    SelectByName("treeview5", "../reports/q3.ztd");
    std::string text;
    driver.Push(Answer(GTK_RESPONSE_YES, &text));
    // All fields start at zero, so no modifier is set; with Control held the same key does
    // nothing.
    GdkEventKey key = {};
    key.type = GDK_KEY_PRESS;
    key.keyval = GDK_KEY_Delete;
    EXPECT_TRUE(file_list_keyboard_handler(W("treeview5"), &key, nullptr));
    EXPECT_EQ(text, "Are you sure you want to delete selected document?") << Joined(driver.Texts());
    EXPECT_EQ(Column1("treeview5"), (std::vector<std::string>{"second.ztd"})) << Joined(driver.Texts());
    std::vector<SyncClientAdmin::DocumentInfo> docs;
    // Asked through the uploader's session, because a second administrator login would disturb the
    // one the window keeps.
    ASSERT_TRUE(other->ListDocuments(docs, error)) << error;
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].id, id2);
    EXPECT_EQ(driver.Pending(), 0u);
}

// The started server is a grandchild (GLib reaps the middle process); as a
// subreaper the test becomes its parent and can stop and reap it.
bool WaitForExit(int pid, int ms)
{
    // Polls every 20 ms until the time is up. The steady clock is not affected when the system
    // time is changed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG the call returns 0 while the process runs and -1 on an error, so the pid
        // alone means that it has ended and been reaped.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        usleep(20000);
    }
    // Past the deadline the process is killed and then waited for, so that neither it nor a zombie
    // stays behind; the result is still false.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

TEST_F(AdminWindowE2E, StartLocalServerRunsTheProgramFromItsFolderWithAnArgumentVector)
{
    GtkDialogDriver driver;
    // Has to be set before the start: the server is handed to this process when its own parent
    // ends, and waitpid works for children only.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The program's folder: a folder of the test's own with a link to the
    // built server, under a name a shell would split.
    TempDir base;
    const std::string folder = base.File("prog dir;$(x)");
    std::filesystem::create_directories(folder);
    // A link is enough, as the program is started by its path in this folder; the command line
    // read below must show that path.
    std::filesystem::create_symlink(ServerProcess::BinaryPath(), folder + "/ZtSyncServer");
    SetServerProgramFolder(folder);

    // Its own home and port, read from its settings (no port argument).
    TempDir home;
    const int port = nettest::FreePort();
    ASSERT_GT(port, 0);
    std::filesystem::create_directories(home.File(".tarvolix"));
    ASSERT_TRUE(TempDir::WriteFile(home.File(".tarvolix/sync_server.ini"),
                                   "[Service]\nPort=" + std::to_string(port) + "\n[Security]\nAdminPasswordHash=" +
                                       Sha256Hex(std::string("admin:") + kAdminPassword) + "\n"));
    // With a certificate in place the server makes none, and the client below knows in advance
    // which one to trust.
    std::filesystem::copy_file(ConfigDir() + "/server.pem", home.File(".tarvolix/server.pem"));
    const char* oldHome = getenv("TARVOLIXPLUS_HOME");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards the old pointer
    // serves just to tell set from unset.
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("TARVOLIXPLUS_HOME", home.path().c_str(), 1);
    // The new process inherits the environment as it is during this click, so the home folder is
    // changed just before and put back right after.
    gtk_button_clicked(GTK_BUTTON(W("start_server_button")));
    if (oldHome)
        setenv("TARVOLIXPLUS_HOME", savedHome.c_str(), 1);
    else
        unsetenv("TARVOLIXPLUS_HOME");
    EXPECT_EQ(driver.Runs(), 0);
    const int pid = GetLastServerPid();
    ASSERT_GT(pid, 0);

    // It serves: the administrator logs in on its port (polled until its
    // start-up, which makes no certificate of its own here, is done).
    std::unique_ptr<SyncClientAdmin> client(new SyncClientAdmin(nullptr, nullptr));
    client->SetTrustedCertificate(home.File(".tarvolix/server.pem"));
    client->SetServer("127.0.0.1", port, "admin", kAdminPassword);
    client->SetReadTimeout(20000);
    std::string error;
    bool loggedIn = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Early tries fail while the server is still starting, so the login is repeated for up to 60
    // seconds. Signal 0 sends nothing and just asks whether the pid exists.
    while (!loggedIn && std::chrono::steady_clock::now() < deadline && kill(pid, 0) == 0) {
        loggedIn = client->Login(error);
        if (!loggedIn)
            usleep(50000);
    }
    EXPECT_TRUE(loggedIn) << error;
    // The client's connection is closed before the server is asked to stop.
    client.reset();

    char cwd[4096] = {0};
    // readlink adds no closing zero and returns the length, so the string below is built from that
    // length. Both paths are made canonical because the temporary folder may itself lie behind a
    // link.
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), cwd, sizeof(cwd) - 1);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::filesystem::canonical(std::string(cwd, n > 0 ? n : 0)), std::filesystem::canonical(folder));
    std::string cmdline = TempDir::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    // The kernel ends each argument with a zero byte. The explicit 16 is 1 + 12 + 1 + 1 + 1: the
    // zero after the path, "--log_screen", its zero, "4" and its zero; without it the string would
    // end at the first zero. The literal is split because "\0" followed by "4" would be read as
    // one octal escape.
    EXPECT_EQ(cmdline, folder + "/ZtSyncServer" +
                           std::string("\0--log_screen\0"
                                       "4\0",
                                       16));

    // The server must end by itself on SIGINT within 20 seconds. It is reaped before the subreaper
    // setting is switched off again.
    kill(pid, SIGINT);
    EXPECT_TRUE(WaitForExit(pid, 20000));
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
