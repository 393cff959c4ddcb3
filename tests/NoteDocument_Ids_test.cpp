// Note ID change, notes linking to a note, used colours, outline numbers,
// title chains and the hoist stack.
#include "NoteDocument.h"

#include "DocumentIterator.h"
#include "ExpiredTasks.h"
#include "support/DocFakeFormats.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Two spaces make one level. The builder's titles also serve as the IDs, so "A2" names the same
// note either way until a test changes one of them.
const char* const kDoc = "A\n  A1\n  A2\n    A21\nB\n  B1\nC";

class NoteDocumentIdsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuildDocFromOutline(doc, kDoc));
        ASSERT_TRUE(TreeIsValid(doc));
    }
    NoteNode& Note(const char* title) { return doc.m_lstNodes[static_cast<size_t>(FindNoteByTitle(doc, title))]; }
    int Idx(const char* title) const { return FindNoteByTitle(doc, title); }
    // The document takes ownership through reset. The returned pointer is only for reading the
    // recorded calls and must not be deleted or used once the format is replaced.
    FakeDynamicFormat* AttachDynamic()
    {
        auto* format = new FakeDynamicFormat();
        doc.m_pFormat.reset(format);
        return format;
    }

    NoteDocument doc;
    // Declared after doc because members are initialised in declaration order and this one is
    // built from it. It is created while the document is still empty, before SetUp fills it.
    DocumentIterator it{doc};
};

bool Has(const std::vector<std::string>& calls, const std::string& line)
{
    return std::find(calls.begin(), calls.end(), line) != calls.end();
}

}  // namespace

TEST_F(NoteDocumentIdsTest, ModifyNoteIdMovesChildrenAndIndexes)
{
    EXPECT_TRUE(doc.ModifyNoteID("A2", "N"));
    EXPECT_TRUE(TreeIsValid(doc));
    EXPECT_EQ(doc.GetIdxFromID("A2"), -1);
    // Only the ID changed; the title is still "A2", which is why Idx finds the renamed note.
    EXPECT_EQ(doc.GetIdxFromID("N"), Idx("A2"));
    EXPECT_EQ(it.GetChildIdx("N", 0), Idx("A21"));
    EXPECT_EQ(Note("A21").strParentID, "N");
    EXPECT_EQ(it.GetChildID("A", 1), "N");

    // Two children move to the new parent ID.
    EXPECT_TRUE(doc.ModifyNoteID("A", "Top"));
    EXPECT_TRUE(TreeIsValid(doc));
    EXPECT_EQ(it.GetChildIdx("Top", 0), Idx("A1"));
    EXPECT_EQ(it.GetChildIdx("Top", 1), Idx("A2"));
    EXPECT_EQ(it.GetChildCount("Top"), 2);
    // Changing an ID does not mark the document as modified, so code that relies on that flag has
    // to set it separately.
    EXPECT_FALSE(doc.m_bModified);
}

TEST_F(NoteDocumentIdsTest, ModifyNoteIdRefusesBadIds)
{
    DocLogCapture log;
    const std::string before = DocToOutline(doc);
    struct Case {
        const char* from;
        const char* to;
    } cases[] = {{"A", "A"}, {"", "X"}, {"A", ""}, {"nope", "X"}, {"A", "B"}, {"A1", "A21"}};
    // The rows cover an unchanged ID, an empty one on either side, an unknown source and two
    // targets already in use. A refusal must leave the document as it was, so the outline is
    // compared each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_FALSE(doc.ModifyNoteID(c.from, c.to));
        EXPECT_TRUE(TreeIsValid(doc));
        EXPECT_EQ(DocToOutline(doc), before);
        EXPECT_EQ(Note("A").strID, "A");
        EXPECT_EQ(Note("B").strID, "B");
    }
    EXPECT_TRUE(log.Has("ModifyNoteID: ID [B] is already taken"));
}

TEST_F(NoteDocumentIdsTest, ModifyNoteIdRenamesEveryReference)
{
    Note("B1").strCloneOfID = "A";  // B1 and C clone A
    Note("C").strCloneOfID = "A";
    doc.RefreshCloneMaps();
    // From here A is written to the history, bookmarks, hoist stack, ID list, two maps, last note
    // and expired tasks. A new member that stores note IDs needs a line here and a matching check
    // below, or stale IDs in it would go unnoticed.
    doc.m_lstHistory.Push("A");
    doc.m_lstBookmarks.Insert("mark", "A", -1);
    doc.m_lstHoistStack = {"B", "A"};
    doc.m_lstNoteIDs = {"C", "A"};
    doc.m_mapNoteValues["A"] = 7;
    doc.m_mapNoteIcon["A"] = 3;
    doc.m_strLastNoteID = "A";
    // This list is global, so the entry is tied to the document by m_nDocID.
    g_lstTasksExpire.push_back({static_cast<int32_t>(doc.m_nDocID), "A", Timestamp(), false});

    ASSERT_TRUE(doc.ModifyNoteID("A", "Z"));
    EXPECT_TRUE(TreeIsValid(doc));
    EXPECT_EQ(doc.m_lstHistory.GetCurrent(), "Z");
    EXPECT_EQ(doc.m_lstBookmarks.FindBookByPath("Z"), 0);
    // The ID is replaced in place: B stays first, and Z takes A's position as the current hoist
    // root.
    EXPECT_EQ(doc.m_lstHoistStack, (std::vector<std::string>{"B", "Z"}));
    EXPECT_EQ(doc.GetHoistRoot(), "Z");
    EXPECT_EQ(doc.m_lstNoteIDs, (std::vector<std::string>{"C", "Z"}));
    EXPECT_EQ(doc.m_mapNoteValues.count("A"), 0u);
    EXPECT_EQ(doc.m_mapNoteValues["Z"], 7);
    EXPECT_EQ(doc.m_mapNoteIcon.count("A"), 0u);
    EXPECT_EQ(doc.m_mapNoteIcon["Z"], 3);
    EXPECT_EQ(doc.m_strLastNoteID, "Z");
    // Clones follow the original, and so does its set of clones.
    EXPECT_EQ(Note("B1").strCloneOfID, "Z");
    EXPECT_EQ(Note("C").strCloneOfID, "Z");
    EXPECT_EQ(doc.GetCloneRelations("Z"), (std::set<std::string>{"B1", "C"}));
    EXPECT_EQ(doc.m_mapClones.count("A"), 0u);
    EXPECT_EQ(g_lstTasksExpire.back().strNoteID, "Z");
    // The global list outlives the fixture, so it is emptied to keep the entry away from later
    // tests.
    g_lstTasksExpire.clear();

    // A renamed clone stays in its original's set under the new ID.
    ASSERT_TRUE(doc.ModifyNoteID("C", "C-new"));
    EXPECT_EQ(doc.GetCloneRelations("Z"), (std::set<std::string>{"B1", "C-new"}));
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST_F(NoteDocumentIdsTest, ModifyNoteIdTellsDynamicFormat)
{
    FakeDynamicFormat* format = AttachDynamic();
    Note("C").strCloneOfID = "A";
    ASSERT_TRUE(doc.ModifyNoteID("A", "Z"));
    const auto& calls = format->m_lstCalls;
    // The format hears about more than the renamed note. A1 and A2 are reported because their
    // parent ID changed and C because its original did, with a different mask for each kind. The
    // order of the calls is not checked.
    EXPECT_TRUE(Has(calls, "OnNodeUpdate A1 0x100"));
    EXPECT_TRUE(Has(calls, "OnNodeUpdate A2 0x100"));
    EXPECT_TRUE(Has(calls, "ModifyNoteID A Z"));
    EXPECT_TRUE(Has(calls, "OnNodeUpdate C 0x40"));
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST_F(NoteDocumentIdsTest, LinkingNotesAreFoundInRecursiveOrder)
{
    // pData has to be allocated before it is written to. C links through its own link field and A2
    // through links in its rich text, and both kinds must be found.
    Note("C").EnsureDataAllocated();
    Note("C").pData->link.strNoteID = "A1";
    Note("A2").EnsureDataAllocated();
    LinkInfo link;
    link.strNoteID = "A1";
    link.nOffset = 0;
    link.nLength = 2;
    Note("A2").pData->richText.lstLinks.push_back(link);
    Note("A2").pData->richText.lstLinks.push_back(link);  // listed once
    // A clone reads its original's links but is listed under its own ID.
    Note("B1").strCloneOfID = "A2";
    // The old entry must be gone from the result, so the call empties the list before filling it.
    std::vector<std::string> ids{"stale"};
    EXPECT_TRUE(doc.GetNotesLinkingToTargetNote("A1", ids));
    EXPECT_EQ(ids, (std::vector<std::string>{"A2", "B1", "C"}));
    // True does not mean that a link was found: an unknown target and an empty document give true
    // with an empty list.
    EXPECT_TRUE(doc.GetNotesLinkingToTargetNote("nobody", ids));
    EXPECT_TRUE(ids.empty());

    NoteDocument empty;
    EXPECT_TRUE(empty.GetNotesLinkingToTargetNote("A1", ids));
    EXPECT_TRUE(ids.empty());
}

TEST_F(NoteDocumentIdsTest, UsedColorsCountStartTags)
{
    auto addColor = [](NoteNode& note, int type, uint16_t r, uint16_t g, uint16_t b) {
        note.EnsureDataAllocated();
        FmtInfo tag;
        tag.nType = type;
        tag.nOffset = 0;
        tag.color = GdkColor{0, r, g, b};
        note.pData->richText.lstFmt.push_back(tag);
    };
    addColor(Note("A"), FMT_COLOR_BEGIN, 0xFFFF, 0, 0);
    addColor(Note("B"), FMT_COLOR_BEGIN, 0xFFFF, 0, 0);
    addColor(Note("B"), FMT_BKG_COLOR_BEGIN, 0, 0x12, 0xabcd);
    addColor(Note("B"), FMT_COLOR_BEGIN + 1, 0xFFFF, 0, 0);  // an end tag does not count
    // The starting count of 1 plus the tags in A and B makes 3. Keys hold four hex digits per
    // channel, so green 0x12 is padded to 0012 in "#00000012abcd".
    std::unordered_map<std::string, int> colors{{"#ffff00000000", 1}};
    doc.GetUsedColors(colors);
    EXPECT_EQ(colors["#ffff00000000"], 3);  // not emptied first
    EXPECT_EQ(colors["#00000012abcd"], 1);
    EXPECT_EQ(colors.size(), 2u);

    FakeDynamicFormat* format = AttachDynamic();
    doc.GetUsedColors(colors);
    // With a dynamic format attached, the question is passed on to it in a single call.
    EXPECT_EQ(format->m_lstCalls, (std::vector<std::string>{"GetUsedColors"}));
}

TEST_F(NoteDocumentIdsTest, NodePathsAndTitleChains)
{
    // A path lists positions among siblings, counted from 1 and each followed by a dot: A21 is the
    // first child of the second child of the first note, hence "1.2.1.". Given a stop note, the
    // part down to and including it is left out, so A2 below A is "2.". B1 is not below A, so that
    // stop has no effect.
    struct Case {
        const char* note;
        const char* stop;
        const char* path;
    } cases[] = {{"A2", nullptr, "1.2."}, {"A2", "A", "2."}, {"A21", nullptr, "1.2.1."},
                 {"C", nullptr, "3."},    {"A", "A", ""},    {"B1", "A", "2.1."}};
    for (const Case& c : cases) {
        // The filler must disappear, which shows that the path is overwritten and not appended to.
        std::string path = "x";
        doc.CalcNodePath(Idx(c.note), path, c.stop ? Idx(c.stop) : -1);
        EXPECT_EQ(path, c.path) << c.note;
    }
    std::string path = "x";
    doc.CalcNodePath(-1, path, -1);
    EXPECT_EQ(path, "");

    // Both indexes are taken before the titles change, because Idx searches by title and would no
    // longer find these notes.
    const int leaf = Idx("A21");
    const int top = Idx("A");
    Note("A").strTitle = "Top";
    Note("A2").strTitle = "Mid";
    Note("A21").strTitle = "Le\naf";
    // The line break inside the last title turns into a space, which keeps the chain on one line.
    EXPECT_EQ(calc_node_hierarchy_title(doc, leaf, false, nullptr), "Top > Mid > Le af");
    // True leaves out the note itself, so a top-level note gives an empty chain below.
    EXPECT_EQ(calc_node_hierarchy_title(doc, leaf, true, nullptr), "Top > Mid");
    // The stop is matched by ID: the note's title is "Top" by now, yet "A" still ends the chain
    // beneath it.
    EXPECT_EQ(calc_node_hierarchy_title(doc, leaf, false, "A"), "Mid > Le af");
    EXPECT_EQ(calc_node_hierarchy_title(doc, leaf, false, ""), "Top > Mid > Le af");
    EXPECT_EQ(calc_node_hierarchy_title(doc, top, true, nullptr), "");
    EXPECT_EQ(calc_node_hierarchy_title(doc, 100, false, nullptr), "");
}

TEST_F(NoteDocumentIdsTest, PathWalksEndOnParentCycles)
{
    DocLogCapture log;
    // Written straight into the note to build a loop that, going up, would never reach a root.
    Note("A").strParentID = "A21";  // a cycle A -> A21 -> A2 -> A
    std::string path = "x";
    doc.CalcNodePath(Idx("A21"), path, -1);
    EXPECT_EQ(path, "");
    EXPECT_TRUE(log.Has("CalcNodePath: parent cycle"));
    const std::string title = calc_node_hierarchy_title(doc, Idx("A21"), false, nullptr);
    // The path is given up and comes back empty, but the title must still hold something, so the
    // two calls treat a cycle differently.
    EXPECT_FALSE(title.empty());
    EXPECT_TRUE(log.Has("calc_node_hierarchy_title: parent cycle"));
}

TEST_F(NoteDocumentIdsTest, HoistStackAnswers)
{
    EXPECT_EQ(doc.GetHoistRoot(), "");
    EXPECT_EQ(doc.GetHoistDepth(), 0);
    // The innermost hoist is the last entry, so it is the current root, and the depth is the
    // number of entries.
    doc.m_lstHoistStack = {"A", "A2"};
    EXPECT_EQ(doc.GetHoistRoot(), "A2");
    EXPECT_EQ(doc.GetHoistDepth(), 2);
}
