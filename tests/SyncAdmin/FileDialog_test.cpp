// The file dialog in both modes (GTK's dialog and the desktop's chooser)
// under an X server of the test's own (Xvfb): each run shows the chooser's
// real window, which the test drives as a user would. Covers the folder a run
// starts in, the order of several chosen files, and the native rules: the
// shared filter lists, the filter index and the save name's extension.
#include "gui/FileDialog.h"
#include "gui/GuiGlobals.h"
#include "support/FileChooserDriver.h"
#include "support/GtkDisplayEnvironment.h"
#include "support/TempDir.h"

#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace {

::testing::Environment* const g_pDisplayEnv = ::testing::AddGlobalTestEnvironment(new GtkDisplayEnvironment(1280, 800));

// What a step does in the shown chooser before it is accepted.
typedef std::function<void(GtkFileChooser*, GtkWidget*)> Step;

class FileDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_objIni.ClearAll();
        window1 = nullptr;
        g_pWndTopLevel = nullptr;
        ASSERT_TRUE(TempDir::WriteFile(m_dir.File("a.txt"), "a"));
        ASSERT_TRUE(TempDir::WriteFile(m_dir.File("b.txt"), "b"));
        ASSERT_TRUE(TempDir::WriteFile(m_dir.File("c.html"), "c"));
    }
    void TearDown() override
    {
        FileDialog::SetRunner(m_objPrevious);
        g_bUseNativeFileDlg = 0;
    }

    // The next runs show the chooser, wait until it lists `listed` (the
    // folder it started in), let `step` act, and press its accept button;
    // `cancel`: the run is cancelled after the step instead.
    void Answer(std::vector<std::string> listed, Step step, bool cancel = false)
    {
        FileDialog::SetRunner([=](GtkFileChooser* chooser) {
            GtkWidget* window = chooserdrv::Show(chooser);
            EXPECT_TRUE(window) << "the chooser shows no window";
            if (!window)
                return (int)GTK_RESPONSE_NONE;
            EXPECT_TRUE(chooserdrv::WaitListed(window, listed)) << ::testing::PrintToString(chooserdrv::Listed(window));
            step(chooser, window);
            int response = cancel ? (int)GTK_RESPONSE_CANCEL : chooserdrv::Accept(chooser, window);
            chooserdrv::Hide(chooser);
            return response;
        });
    }
    // As Answer, choosing the listed files `names`.
    void Pick(std::vector<std::string> listed, std::vector<std::string> names)
    {
        Answer(listed, [names](GtkFileChooser*, GtkWidget* window) {
            EXPECT_EQ(chooserdrv::Select(window, names), (int)names.size());
        });
    }

    TempDir m_dir;
    FileDialog::Runner m_objPrevious = FileDialog::SetRunner(nullptr);
};

const std::vector<std::string> kListed = {"a.txt", "b.txt", "c.html"};
// A folder inside the test's folder.
const std::string kSub = "sub";

// ---- Both modes ---------------------------------------------------------

class FileDialogModes : public FileDialogTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        FileDialogTest::SetUp();
        g_bUseNativeFileDlg = GetParam() ? 1 : 0;
    }
    // What GetDirectory gives for files chosen in `folder`: the chooser's
    // folder, or (native) the chosen file's folder part.
    std::string FolderOfChosen(const std::string& folder) const { return GetParam() ? folder + "/" : folder; }
};

TEST_P(FileDialogModes, SeveralFilesComeInTheOrderTheChooserListsThem)
{
    FileDialog dlg(true, false, false, nullptr, nullptr, true);
    ASSERT_EQ(dlg.IsNative(), GetParam());
    dlg.SetDirectory(m_dir.path().c_str());
    Answer(kListed, [](GtkFileChooser*, GtkWidget* window) {
        ASSERT_TRUE(chooserdrv::SortByNameDescending(window));
        EXPECT_EQ(chooserdrv::Listed(window), (std::vector<std::string>{"c.html", "b.txt", "a.txt"}));
        EXPECT_EQ(chooserdrv::Select(window, {"a.txt", "c.html"}), 2);
    });
    ASSERT_TRUE(dlg.DoModal());
    std::vector<std::string> files;
    dlg.GetMultipleFiles(files);
    EXPECT_EQ(files, (std::vector<std::string>{m_dir.File("c.html"), m_dir.File("a.txt")}));
    EXPECT_EQ(dlg.GetDirectory(), FolderOfChosen(m_dir.path()));

    // One file chosen: its full path, once.
    FileDialog one(true, false, false, nullptr, nullptr, true);
    one.SetDirectory(m_dir.path().c_str());
    Pick(kListed, {"b.txt"});
    ASSERT_TRUE(one.DoModal());
    files.clear();
    one.GetMultipleFiles(files);
    EXPECT_EQ(files, (std::vector<std::string>{m_dir.File("b.txt")}));
    const char* path = one.GetFilename();
    EXPECT_EQ(path ? std::string(path) : "", m_dir.File("b.txt"));
}

TEST_P(FileDialogModes, SetDirectoryIsTheFolderTheRunShows)
{
    const std::string sub = m_dir.File(kSub);
    ASSERT_EQ(g_mkdir(sub.c_str(), 0700), 0);
    ASSERT_TRUE(TempDir::WriteFile(sub + "/x.txt", "x"));
    FileDialog dlg(true, false, false);
    dlg.SetDirectory(sub.c_str());
    EXPECT_EQ(dlg.GetInitialDirectory(), sub);
    // Native: no folder until a file is chosen.
    if (GetParam()) {
        EXPECT_STREQ(dlg.GetDirectory(), "");
    }
    Pick({"x.txt"}, {"x.txt"});
    ASSERT_TRUE(dlg.DoModal());
    const char* path = dlg.GetFilename();
    EXPECT_EQ(path ? std::string(path) : "", sub + "/x.txt");
    EXPECT_EQ(dlg.GetDirectory(), FolderOfChosen(sub));

    // A cancelled run in another folder leaves the result as it was.
    dlg.SetDirectory(m_dir.path().c_str());
    Answer(
        {"a.txt", "b.txt", "c.html", kSub},
        [](GtkFileChooser*, GtkWidget* window) { chooserdrv::Select(window, {"a.txt"}); }, true);
    EXPECT_FALSE(dlg.DoModal());
    if (GetParam()) {
        path = dlg.GetFilename();
        EXPECT_EQ(path ? std::string(path) : "", sub + "/x.txt");
        EXPECT_EQ(dlg.GetDirectory(), sub + "/");
    }
}

TEST_P(FileDialogModes, FolderModeGivesTheChosenFolder)
{
    ASSERT_EQ(g_mkdir(m_dir.File(kSub).c_str(), 0700), 0);
    FileDialog dlg(true, true, false);
    dlg.SetDirectory(m_dir.path().c_str());
    Pick({"a.txt", "b.txt", "c.html", kSub}, {kSub});
    ASSERT_TRUE(dlg.DoModal());
    const char* path = dlg.GetFilename();
    EXPECT_EQ(path ? std::string(path) : "", GetParam() ? "" : m_dir.File(kSub));
    if (GetParam()) {
        EXPECT_EQ(dlg.GetDirectory(), m_dir.File(kSub));
    }
}

INSTANTIATE_TEST_SUITE_P(Both, FileDialogModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Native" : "Gtk"; });

// ---- Native rules -------------------------------------------------------

class NativeFileDialog : public FileDialogTest
{
protected:
    void SetUp() override
    {
        FileDialogTest::SetUp();
        g_bUseNativeFileDlg = 1;
    }
};

std::vector<std::string> FilterNames(GtkFileChooser* chooser)
{
    std::vector<std::string> out;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* l = filters; l; l = l->next)
        out.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(l->data)));
    g_slist_free(filters);
    return out;
}

std::string CurrentFilterName(GtkFileChooser* chooser)
{
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    const char* name = filter ? gtk_file_filter_get_name(filter) : nullptr;
    return name ? name : "";
}

bool FilterAccepts(GtkFileChooser* chooser, const std::string& filterName, const char* file)
{
    bool accepts = false;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* l = filters; l; l = l->next) {
        GtkFileFilter* filter = GTK_FILE_FILTER(l->data);
        if (filterName != gtk_file_filter_get_name(filter))
            continue;
        GtkFileFilterInfo info = {};
        info.contains = (GtkFileFilterFlags)(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME);
        info.filename = file;
        info.display_name = file;
        accepts = gtk_file_filter_filter(filter, &info);
    }
    g_slist_free(filters);
    return accepts;
}

TEST_F(NativeFileDialog, FiltersAreSharedListsThatEachNewNativeDialogEmpties)
{
    FileDialog first(true, false, false);
    first.AddFilter("HTML files", "*.html");
    first.AddFilter("Documents", "*.ztd|*.ztdb");
    EXPECT_EQ(g_lstFmtNames, (std::vector<std::string>{"HTML files", "Documents"}));
    EXPECT_EQ(g_lstFmtWildcards, (std::vector<std::string>{"*.html", "*.ztd;*.ztdb"}));
    EXPECT_EQ(first.GetCurrentFilterName(), "");

    // A GTK dialog keeps its filters in its chooser.
    g_bUseNativeFileDlg = 0;
    FileDialog gtk(true, false, false);
    gtk.AddFilter("Text", "*.txt");
    EXPECT_EQ(g_lstFmtNames.size(), 2u);
    g_bUseNativeFileDlg = 1;

    std::vector<std::string> shown;
    bool ztdb = false, html = true;
    // The list shows what the first filter lets through.
    Answer(
        {"c.html"},
        [&](GtkFileChooser* chooser, GtkWidget*) {
            shown = FilterNames(chooser);
            ztdb = FilterAccepts(chooser, "Documents", "x.ztdb");
            html = FilterAccepts(chooser, "Documents", "x.html");
        },
        true);
    first.SetDirectory(m_dir.path().c_str());
    EXPECT_FALSE(first.DoModal());
    EXPECT_EQ(shown, (std::vector<std::string>{"HTML files", "Documents"}));
    EXPECT_TRUE(ztdb);
    EXPECT_FALSE(html);

    // A second native dialog takes the lists: the first one has no filters.
    FileDialog second(true, false, false);
    EXPECT_TRUE(g_lstFmtNames.empty());
    EXPECT_TRUE(g_lstFmtWildcards.empty());
    Answer(
        kListed, [&](GtkFileChooser* chooser, GtkWidget*) { shown = FilterNames(chooser); }, true);
    EXPECT_FALSE(first.DoModal());
    EXPECT_TRUE(shown.empty());
}

TEST_F(NativeFileDialog, FilterIndexFollowsTheNamesExtensionAndSetCurFilter)
{
    FileDialog dlg(false, false, false);
    dlg.SetDirectory(m_dir.path().c_str());
    dlg.AddFilter("Text", "*.txt");
    dlg.AddFilter("HTML", "*.html");
    dlg.AddFilter("HTML again", "*.html");
    dlg.AddFilter("Documents", "*.ztd|*.ztdb");
    const struct {
        const char* name;  // null: SetCurFilter(index) instead
        int index;
        const char* filter;  // current in the run
        std::vector<std::string> listed;
    } steps[] = {
        {"notes.html", 0, "HTML", {"c.html"}},  // the first of two equal filters
        {"notes.ztd", 0, "HTML", {"c.html"}},   // no single-pattern match: kept
        {nullptr, 3, "Documents", {}},
        {"notes", 0, "Documents", {}},
        {"notes.txt", 0, "Text", {"a.txt", "b.txt"}},
        {nullptr, 9, "Text", {"a.txt", "b.txt"}},       // no such filter: the first
        {"notes.HTML", 0, "Text", {"a.txt", "b.txt"}},  // extensions compare exactly
    };
    for (const auto& s : steps) {
        if (s.name)
            dlg.SetFilename(s.name);
        else
            dlg.SetCurFilter(s.index);
        std::string filter, name;
        Answer(
            s.listed,
            [&](GtkFileChooser* chooser, GtkWidget*) {
                filter = CurrentFilterName(chooser);
                gchar* current = gtk_file_chooser_get_current_name(chooser);
                name = current ? current : "";
                g_free(current);
            },
            true);
        EXPECT_FALSE(dlg.DoModal());
        EXPECT_EQ(filter, s.filter) << (s.name ? s.name : std::to_string(s.index));
        if (s.name) {
            EXPECT_EQ(name, s.name);
        }
    }
    EXPECT_EQ(dlg.GetFilename(), nullptr);
}

TEST_F(NativeFileDialog, SaveNameTakesTheExtensionOfTheFilterInUse)
{
    const struct {
        std::vector<const char*> patterns;  // one filter each
        int curFilter;                      // -1: SetCurFilter is not called
        int userFilter;                     // filter chosen in the run; -1: none
        const char* typed;
        const char* saved;
    } cases[] = {
        {{"*.html"}, 0, -1, "notes", "notes.html"},
        {{"*.html"}, 0, -1, "notes.txt", "notes.txt.html"},
        {{"*.html"}, 0, -1, "notes.html", "notes.html"},
        {{}, -1, -1, "notes.txt", "notes.txt"},
        {{}, -1, -1, "notes", "notes"},
        {{"*.html", "*.txt"}, 0, 1, "notes", "notes.txt"},
        {{"*.html", "*.txt"}, 7, -1, "notes", "notes.html"},
        {{"*"}, 0, -1, "notes.txt", "notes.txt"},
        // No single extension to give: the name stays as typed.
        {{"*.ztd|*.ztdb"}, 0, -1, "notes.txt", "notes.txt"},
        {{"*.*"}, 0, -1, "notes.txt", "notes.txt"},
    };
    // What the list shows at the start of each run: the files the first
    // filter of the case lets through.
    auto listedBy = [](const std::vector<const char*>& patterns) -> std::vector<std::string> {
        if (patterns.empty() || patterns[0] == std::string("*") || patterns[0] == std::string("*.*"))
            return kListed;
        if (patterns[0] == std::string("*.html"))
            return {"c.html"};
        return {};
    };
    for (const auto& c : cases) {
        FileDialog dlg(false, false, false);
        dlg.SetDirectory(m_dir.path().c_str());
        for (const char* p : c.patterns)
            dlg.AddFilter(p, p);
        if (c.curFilter >= 0)
            dlg.SetCurFilter(c.curFilter);
        const std::string dir = m_dir.path();
        Answer(listedBy(c.patterns), [&](GtkFileChooser* chooser, GtkWidget*) {
            if (c.userFilter >= 0) {
                GSList* filters = gtk_file_chooser_list_filters(chooser);
                gtk_file_chooser_set_filter(chooser, GTK_FILE_FILTER(g_slist_nth_data(filters, (guint)c.userFilter)));
                g_slist_free(filters);
            }
            EXPECT_TRUE(chooserdrv::ChooseSavePath(chooser, dir, c.typed));
        });
        const std::string label = std::string(c.typed) + " -> " + c.saved;
        ASSERT_TRUE(dlg.DoModal()) << label;
        const char* path = dlg.GetFilename();
        EXPECT_EQ(path ? std::string(path) : "", m_dir.File(c.saved)) << label;
        // Asking again gives the same name.
        path = dlg.GetFilename();
        EXPECT_EQ(path ? std::string(path) : "", m_dir.File(c.saved)) << label;
    }
}

}  // namespace
