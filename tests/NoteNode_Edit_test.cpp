// Note text editing hooks.
#include "NoteNode.h"

#include "DocActionBase.h"
#include "support/DocFakeFormats.h"

#include <gtest/gtest.h>

namespace {

// Records the pictures an undo action receives into the same list the fake
// format writes to, so their order can be checked.
class RecordingUndo : public DocActionBase
{
public:
    explicit RecordingUndo(std::vector<std::string>& calls) : m_calls(calls) {}
    bool Exec(bool) override { return true; }
    void Undo() override {}
    void PushPicture(PixInfo& picture) override { m_calls.push_back("PushPicture " + std::to_string(picture.nOffset)); }

private:
    std::vector<std::string>& m_calls;
};

void AddPicture(NoteNode& note, int offset)
{
    PixInfo p;
    p.nOffset = offset;
    note.pData->richText.lstPictures.push_back(p);
}

void AddTag(NoteNode& note, int type, int offset)
{
    FmtInfo tag;
    tag.nType = type;
    tag.nOffset = offset;
    note.pData->richText.lstFmt.push_back(tag);
}

// Text "abcdef" with pictures at content offsets 1 and 3 ("a P b P c d e f"
// is 8 content characters) and a bold run over the last two characters.
NoteNode MakeNote()
{
    NoteNode note;
    note.strID = "N";
    note.EnsureDataAllocated();
    note.pData->richText.SetText("abcdef");
    AddPicture(note, 1);
    AddPicture(note, 3);
    AddTag(note, FMT_BOLD_BEGIN, 6);
    AddTag(note, FMT_BOLD_END, 8);
    AnchorInfo anchor;
    anchor.strName = "end";
    anchor.nOffset = 7;
    note.pData->richText.lstAnchors.push_back(anchor);
    return note;
}

std::vector<int> PictureOffsets(const NoteNode& note)
{
    std::vector<int> out;
    for (const PixInfo& p : note.pData->richText.lstPictures)
        out.push_back(p.nOffset);
    return out;
}

std::vector<int> TagOffsets(const NoteNode& note)
{
    std::vector<int> out;
    for (const FmtInfo& t : note.pData->richText.lstFmt)
        out.push_back(t.nOffset);
    return out;
}

}  // namespace

TEST(NoteTextHooks, InsertWithoutTextMovesOnlyOffsets)
{
    NoteNode note = MakeNote();
    note.OnTxtInsert(2, 3, nullptr, false, false);
    EXPECT_EQ(note.pData->richText.strText, "abcdef");
    EXPECT_EQ(PictureOffsets(note), (std::vector<int>{1, 6}));
    EXPECT_EQ(TagOffsets(note), (std::vector<int>{9, 11}));
    EXPECT_EQ(note.pData->richText.lstAnchors[0].nOffset, 10);
}

TEST(NoteTextHooks, InsertedTextLandsBeforeThePicturesCount)
{
    NoteNode note = MakeNote();
    // Content offset 5 is text character 3 ("d"): two pictures come before.
    note.OnTxtInsert(5, 2, "XY", false, true);
    EXPECT_EQ(note.pData->richText.strText, "abcXYdef");
    EXPECT_EQ(PictureOffsets(note), (std::vector<int>{1, 3}));
    EXPECT_EQ(TagOffsets(note), (std::vector<int>{8, 10}));
}

TEST(NoteTextHooks, InsertAllocatesTheDataRecord)
{
    NoteNode note;
    note.OnTxtInsert(0, 2, "hi", false, true);
    ASSERT_NE(note.pData, nullptr);
    EXPECT_EQ(note.pData->richText.strText, "hi");
}

TEST(NoteTextHooks, DeletingAPictureHandsItToUndoBeforeTheFormatHearsOfIt)
{
    NoteNode note = MakeNote();
    FakeDynamicFormat format;
    RecordingUndo undo(format.m_lstCalls);
    // The caller removed the picture at 3; no text, so no formatting length.
    note.OnTxtDelete(3, 0, 1, &format, &undo);
    EXPECT_EQ(format.m_lstCalls, (std::vector<std::string>{"PushPicture 3", "OnNodePixRemoved N 1"}));
    EXPECT_EQ(PictureOffsets(note), (std::vector<int>{1}));
    EXPECT_EQ(TagOffsets(note), (std::vector<int>{5, 7}));
    EXPECT_EQ(note.pData->richText.lstAnchors[0].nOffset, 6);
}

TEST(NoteTextHooks, DeleteWithoutFormatOrUndoStillRemovesPictures)
{
    NoteNode note = MakeNote();
    FakeFormat wholeFile;                            // not dynamic: never told
    note.OnTxtDelete(0, 2, 4, &wholeFile, nullptr);  // "a P b P"
    EXPECT_TRUE(note.pData->richText.lstPictures.empty());
    EXPECT_EQ(TagOffsets(note), (std::vector<int>{2, 4}));
}

struct ReplaceCase {
    int start;
    int end;
    const char* text;
    std::vector<int> pictures;
    std::vector<int> tags;
    int anchor;
};

void PrintTo(const ReplaceCase& c, std::ostream* os)
{
    *os << "[" << c.start << ", " << c.end << ") by '" << c.text << "'";
}

class NoteTextReplace : public ::testing::TestWithParam<ReplaceCase>
{};

TEST_P(NoteTextReplace, PicturesTagsAndAnchorsFollow)
{
    const ReplaceCase& c = GetParam();
    NoteNode note = MakeNote();
    FakeDynamicFormat format;
    note.OnTxtReplaced(c.start, c.end, c.text, &format);
    EXPECT_EQ(PictureOffsets(note), c.pictures);
    EXPECT_EQ(TagOffsets(note), c.tags);
    EXPECT_EQ(note.pData->richText.lstAnchors[0].nOffset, c.anchor);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoteTextReplace,
                         ::testing::Values(
                             // A picture exactly at start is covered and removed; the one beyond
                             // end moves by the difference in length.
                             ReplaceCase{1, 2, "XYZ", {5}, {8, 10}, 9},
                             // A picture at end was not covered: it stays and moves.
                             ReplaceCase{2, 3, "", {1, 2}, {5, 7}, 6},
                             // Both pictures covered: content after the stretch ends where the
                             // shorter replacement puts it (8 characters - 4 + 1).
                             ReplaceCase{1, 5, "Q", {}, {3, 5}, 4},
                             // Same length, no picture inside: nothing moves.
                             ReplaceCase{4, 5, "z", {1, 3}, {6, 8}, 7}));
