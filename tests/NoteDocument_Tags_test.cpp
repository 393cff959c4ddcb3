// Tag lists: quoting, use counts, the hoisted branch's counts and renames.
#include "NoteDocument.h"

#include "support/DocFakeFormats.h"
#include "support/DocOutline.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Counts = std::unordered_map<std::string, int>;

// Every test starts from the same five-note outline: A with children A1 and A2, and B with child
// B1. The tests pass titles where note ids are wanted, so they depend on the outline helper giving
// a note its title as id.
class NoteDocumentTagsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\n  A2\nB\n  B1"));
        ASSERT_TRUE(TreeIsValid(doc));
    }
    // The title must exist, because the index found is used without a check. The result refers
    // into m_lstNodes, so it must not be held across a change to that vector.
    NoteNode& Note(const char* title) { return doc.m_lstNodes[static_cast<size_t>(FindNoteByTitle(doc, title))]; }
    // Setting the list alone leaves m_mapTags untouched, so the counts are added here in a second
    // step. Call it once per note: a second call would add again without taking the earlier tags
    // off.
    void Tag(const char* title, const char* list)
    {
        Note(title).SetKeywords(list);
        doc.UpdateNodeKeywordsMap(Note(title), doc.m_mapTags, true, false);
    }
    int CountOf(const std::vector<std::string>& calls, const std::string& line)
    {
        return static_cast<int>(std::count(calls.begin(), calls.end(), line));
    }

    NoteDocument doc;
};

}  // namespace

TEST(TagListQuote, QuotesNonEmptyLists)
{
    // A separator already present at either end is not doubled, and both the empty list and a lone
    // ";" come back as they were.
    const std::pair<const char*, const char*> cases[] = {{"a;b", ";a;b;"}, {";a;", ";a;"}, {"", ""},  {"a", ";a;"},
                                                         {";a", ";a;"},    {"a;", ";a;"},  {";", ";"}};
    for (const auto& [in, out] : cases) {
        std::string list = in;
        tag_list_quote(list);
        EXPECT_EQ(list, out) << in;
    }
}

TEST_F(NoteDocumentTagsTest, CountsFollowAddsAndRemoves)
{
    NoteNode note;
    Counts counts;
    note.SetKeywords("work;home");
    doc.UpdateNodeKeywordsMap(note, counts, true, false);
    // The counts are not tied to the note's list. The first add gave work 1 and home 1; this
    // replacement changes neither, so adding again raises home to 2 and leaves work at 1.
    note.SetKeywords("home");
    doc.UpdateNodeKeywordsMap(note, counts, true, false);
    EXPECT_EQ(counts, (Counts{{"work", 1}, {"home", 2}}));
    doc.UpdateNodeKeywordsMap(note, counts, false, false);
    EXPECT_EQ(counts, (Counts{{"work", 1}, {"home", 1}}));
    // Empty tags are ignored and nothing is trimmed.
    note.SetKeywords(";;x;; y;");
    doc.UpdateNodeKeywordsMap(note, counts, true, false);
    EXPECT_EQ(counts["x"], 1);
    EXPECT_EQ(counts[" y"], 1);
    // count() is used because operator[] would itself insert the empty key.
    EXPECT_EQ(counts.count(""), 0u);
}

TEST_F(NoteDocumentTagsTest, RemovingTheLastUseTellsTheFormatOnce)
{
    FakeDynamicFormat* format = new FakeDynamicFormat();
    // The document now owns the format; the raw pointer is kept only to read the recorded calls.
    doc.m_pFormat.reset(format);
    NoteNode& a = Note("A");
    a.SetKeywords("work;home");
    Counts counts{{"work", 1}, {"home", 2}};
    doc.UpdateNodeKeywordsMap(a, counts, false, true);
    // work drops from 1 to 0 and its entry is erased, which triggers the notification. home drops
    // from 2 to 1 and stays, so it is not reported.
    EXPECT_EQ(counts, (Counts{{"home", 1}}));
    EXPECT_EQ(CountOf(format->m_lstCalls, "OnRemoveTag work"), 1);
    EXPECT_EQ(CountOf(format->m_lstCalls, "OnRemoveTag home"), 0);
    // The note's data must be requested from the format before a tag is reported as removed.
    EXPECT_EQ(format->m_lstCalls.front(), "FetchNodeInfo A 0x20");
    // Without notify the format hears nothing.
    format->m_lstCalls.clear();
    // This takes away the last use of home, which would be reported with notify set, so the flag
    // alone keeps the format silent.
    doc.UpdateNodeKeywordsMap(a, counts, false, false);
    EXPECT_EQ(CountOf(format->m_lstCalls, "OnRemoveTag home"), 0);
}

TEST_F(NoteDocumentTagsTest, RenameReplacesTheTagInListedNotes)
{
    Tag("A", ";a;c;");
    Tag("A1", "a;b");
    Tag("B", "a");
    Tag("B1", "c");
    // The counts before the call are a 3, b 1 and c 2. The list also holds an id with no note and
    // a note without the tag, and both must be passed over.
    doc.RenameTag("a", "b", {"A", "A1", "missing", "B1"});
    EXPECT_TRUE(TreeIsValid(doc));
    // The new tag goes to the end of the list instead of taking the old one's place, and the list
    // is stored in quoted form.
    EXPECT_EQ(Note("A").pData->strKeywords, ";c;b;");
    EXPECT_EQ(Note("A1").pData->strKeywords, ";b;");
    EXPECT_EQ(Note("B").pData->strKeywords, "a");   // not listed
    EXPECT_EQ(Note("B1").pData->strKeywords, "c");  // has no a
    // The remaining use is in B, which has the tag but was not listed.
    EXPECT_EQ(doc.m_mapTags["a"], 1);
    EXPECT_EQ(doc.m_mapTags["b"], 2);  // A1 counted b once only
    EXPECT_EQ(doc.m_mapTags["c"], 2);
    EXPECT_TRUE(doc.m_bModified);
    EXPECT_GT(Note("A").nDateModified, 0);
    // B1 was listed but not changed, so it must not get a new modification time.
    EXPECT_EQ(Note("B1").nDateModified, 0);
}

TEST_F(NoteDocumentTagsTest, RenameOfLastUseErasesTheTagAndTellsTheFormat)
{
    Tag("A", "old");
    Note("B").strCloneOfID = "A";  // renamed through its original
    FakeDynamicFormat* format = new FakeDynamicFormat();
    doc.m_pFormat.reset(format);
    doc.RenameTag("old", "new", {"B"});
    EXPECT_TRUE(TreeIsValid(doc));
    EXPECT_EQ(Note("A").pData->strKeywords, ";new;");
    EXPECT_EQ(doc.m_mapTags.count("old"), 0u);
    EXPECT_EQ(doc.m_mapTags["new"], 1);
    const auto& calls = format->m_lstCalls;
    // Both calls name A although B was passed, since the tags belong to the original.
    EXPECT_EQ(CountOf(calls, "OnNodeTagRemoved A old"), 1);
    EXPECT_EQ(CountOf(calls, "OnNodeTagAdded A new"), 1);
    EXPECT_EQ(CountOf(calls, "OnRemoveTag old"), 1);
    EXPECT_EQ(doc.m_mapHoistedTags.size(), 0u);  // untouched by a rename
}

TEST_F(NoteDocumentTagsTest, RenameWithEqualOrNullTagsChangesNothing)
{
    Tag("A", "a");
    doc.RenameTag("a", "a", {"A"});
    doc.RenameTag(nullptr, "b", {"A"});
    doc.RenameTag("a", nullptr, {"A"});
    // The missing separators show that the list was not rewritten, as a completed rename stores it
    // quoted.
    EXPECT_EQ(Note("A").pData->strKeywords, "a");
    EXPECT_FALSE(doc.m_bModified);
    EXPECT_EQ(doc.m_mapTags, (Counts{{"a", 1}}));
}

TEST_F(NoteDocumentTagsTest, HoistedCountsCoverTheHoistedBranch)
{
    Tag("A", "x;y");
    Tag("A1", "x");
    Tag("B", "y");
    Tag("B1", "z");
    doc.RebuildHoistedKeywords();
    // With an empty hoist stack the whole document counts, giving x 2, y 2 and z 1.
    EXPECT_EQ(doc.m_mapHoistedTags, doc.m_mapTags);

    doc.m_lstHoistStack = {"B"};
    doc.RebuildHoistedKeywords();
    EXPECT_EQ(doc.m_mapHoistedTags, (Counts{{"y", 1}, {"z", 1}}));

    // A clone inside the branch counts its original's tags.
    Note("B1").strCloneOfID = "A1";
    doc.RebuildHoistedKeywords();
    // B1's own z is no longer counted once it is a clone; x comes from A1, which lies outside the
    // branch.
    EXPECT_EQ(doc.m_mapHoistedTags, (Counts{{"y", 1}, {"x", 1}}));

    // A hoisted note that is gone counts nothing (not the first branch).
    doc.m_lstHoistStack = {"gone"};
    doc.RebuildHoistedKeywords();
    EXPECT_TRUE(doc.m_mapHoistedTags.empty());
}
