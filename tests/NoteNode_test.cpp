// Note, data record, attachments and the formatting repair.
#include "NoteNode.h"

#include "support/DocFakeFormats.h"
#include "support/DocLogCapture.h"

#include <gtest/gtest.h>

namespace {

// Gives each field set here a value other than its default, such as nPos 3 against -1 and
// nIconType 5 against -2. A copy that forgets one of them then fails in ExpectSameFields instead
// of matching by luck. A field added to the note needs a line both here and there.
NoteNode MakeFullNote()
{
    NoteNode n;
    n.strID = "id1";
    n.strParentID = "parent";
    n.strCloneOfID = "orig";
    n.strTitle = "Title";
    n.strHash = "h1";
    n.strHashHtml = "h2";
    n.strIconInfo = "icon";
    n.strCustomFont = "Sans 10";
    n.colorText = {1, 2, 3, 4};
    n.colorBkg = {5, 6, 7, 8};
    n.colorNoteBkg = {9, 10, 11, 12};
    n.nDateCreated = 100;
    n.nDateModified = 200;
    n.nPos = 3;
    n.nIconType = 5;
    n.nViewState1 = 7;
    n.nViewState2 = 8;
    n.nSelStart = 1;
    n.nSelEnd = 2;
    n.nScrollPos = 9;
    n.bHasAttachments = 1;
    n.bFinished = 1;
    n.bExpanded = 1;
    n.bMarked = 1;
    n.bReadOnly = 1;
    n.bTemplate = 1;
    n.bUseCustomTxtColor = 1;
    n.bUseCustomBkgColor = 1;
    n.bUseCustomFont = 1;
    n.bUseCustomNoteBkgColor = 1;
    // The setters allocate the data record when there is none, so they have to stay ahead of the
    // direct n.pData accesses below, which would otherwise dereference null.
    n.SetKeywords(";a;b;");
    n.SetSourceLanguage("cpp");
    n.pData->richText.SetText("hello");
    AttInfo att;
    att.strTitle = "f.txt";
    att.strData = "data";
    att.nSize = 4;
    n.pData->lstAttachments.push_back(att);
    n.pData->lstProperties.emplace_back("k", "v");
    n.pData->task.bEnabled = true;
    n.pData->link.strURL = "http://x";
    return n;
}

// Compares two notes field by field. Colours are sampled by one channel each and attachments by
// count alone, so a difference in another channel or in an attachment's content goes unnoticed
// here.
void ExpectSameFields(const NoteNode& a, const NoteNode& b)
{
    EXPECT_EQ(a.strID, b.strID);
    EXPECT_EQ(a.strParentID, b.strParentID);
    EXPECT_EQ(a.strCloneOfID, b.strCloneOfID);
    EXPECT_EQ(a.strTitle, b.strTitle);
    EXPECT_EQ(a.strHash, b.strHash);
    EXPECT_EQ(a.strHashHtml, b.strHashHtml);
    EXPECT_EQ(a.strIconInfo, b.strIconInfo);
    EXPECT_EQ(a.strCustomFont, b.strCustomFont);
    EXPECT_EQ(a.colorText.pixel, b.colorText.pixel);
    EXPECT_EQ(a.colorBkg.red, b.colorBkg.red);
    EXPECT_EQ(a.colorNoteBkg.blue, b.colorNoteBkg.blue);
    EXPECT_EQ(a.nDateCreated, b.nDateCreated);
    EXPECT_EQ(a.nDateModified, b.nDateModified);
    EXPECT_EQ(a.nPos, b.nPos);
    EXPECT_EQ(a.nIconType, b.nIconType);
    EXPECT_EQ(a.nViewState1, b.nViewState1);
    EXPECT_EQ(a.nViewState2, b.nViewState2);
    EXPECT_EQ(a.nSelStart, b.nSelStart);
    EXPECT_EQ(a.nSelEnd, b.nSelEnd);
    EXPECT_EQ(a.nScrollPos, b.nScrollPos);
    EXPECT_EQ(a.bHasAttachments, b.bHasAttachments);
    EXPECT_EQ(a.bFinished, b.bFinished);
    EXPECT_EQ(a.bExpanded, b.bExpanded);
    EXPECT_EQ(a.bMarked, b.bMarked);
    EXPECT_EQ(a.bReadOnly, b.bReadOnly);
    EXPECT_EQ(a.bTemplate, b.bTemplate);
    EXPECT_EQ(a.bUseCustomTxtColor, b.bUseCustomTxtColor);
    EXPECT_EQ(a.bUseCustomBkgColor, b.bUseCustomBkgColor);
    EXPECT_EQ(a.bUseCustomFont, b.bUseCustomFont);
    EXPECT_EQ(a.bUseCustomNoteBkgColor, b.bUseCustomNoteBkgColor);
    // Both notes must have a record or both must lack one. A mismatch leaves this helper at once,
    // which is why the block below tests a.pData alone before it dereferences both.
    ASSERT_EQ(a.pData != nullptr, b.pData != nullptr);
    if (a.pData) {
        EXPECT_EQ(a.pData->richText.strText, b.pData->richText.strText);
        EXPECT_EQ(a.pData->strKeywords, b.pData->strKeywords);
        EXPECT_EQ(a.pData->strSourceLanguage, b.pData->strSourceLanguage);
        EXPECT_EQ(a.pData->lstProperties, b.pData->lstProperties);
        EXPECT_EQ(a.pData->lstAttachments.size(), b.pData->lstAttachments.size());
        EXPECT_EQ(a.pData->task.bEnabled, b.pData->task.bEnabled);
        EXPECT_EQ(a.pData->link.strURL, b.pData->link.strURL);
    }
}

// The default value 100 is the one at which FixFormatting drops line spacing tags. Bold tags
// carrying it are kept, so tests about pairing can leave the argument out.
FmtInfo Tag(int type, int offset, int value = 100)
{
    FmtInfo t;
    t.nType = type;
    t.nOffset = offset;
    t.nValue = value;
    return t;
}

PixInfo Pic(int offset)
{
    PixInfo p;
    p.nOffset = offset;
    p.strName = "p" + std::to_string(offset);
    return p;
}

}  // namespace

TEST(NoteNode, DefaultNoteIsEmptyWithoutRecord)
{
    NoteNode n;
    EXPECT_EQ(n.pData, nullptr);
    EXPECT_TRUE(n.IsEmpty(false));
    EXPECT_FALSE(n.IsClone());
    EXPECT_EQ(n.nPos, -1);
    EXPECT_EQ(n.nIconType, -2);
    EXPECT_EQ(n.nDateCreated, 0);
    // The default background is not zero like the text colour: red and green hold 0x00FF, blue
    // holds 0 and the pixel is 0xFF. Code that takes zero as "no background set" would misread a
    // fresh note.
    EXPECT_EQ(n.colorBkg.pixel, 0xFFu);
    EXPECT_EQ(n.colorBkg.red, 0x00FF);
    EXPECT_EQ(n.colorBkg.green, 0x00FF);
    EXPECT_EQ(n.colorBkg.blue, 0);
    EXPECT_EQ(n.colorText.pixel, 0u);
    EXPECT_FALSE(n.bExpanded);
    EXPECT_FALSE(n.HasAttachments());
}

TEST(NoteNode, IsEmptyLooksAtTaskAttachmentsFlagAndContent)
{
    NoteNode n;
    n.EnsureDataAllocated();
    EXPECT_TRUE(n.IsEmpty());
    n.pData->task.bEnabled = true;
    EXPECT_FALSE(n.IsEmpty(false));
    // Passing true leaves the task out of the decision, so the same note is not empty with false
    // and empty with true.
    EXPECT_TRUE(n.IsEmpty(true));

    // The flag alone makes a note count as not empty, even though it has no record and therefore
    // no attachment list to look at.
    NoteNode withFlag;
    withFlag.bHasAttachments = 1;
    EXPECT_FALSE(withFlag.IsEmpty());

    NoteNode withText;
    withText.EnsureDataAllocated();
    withText.pData->richText.SetText("x");
    EXPECT_FALSE(withText.IsEmpty(true));
}

// Copy construction and copy assignment must both duplicate the record. If the two notes shared
// it, changing the copy's text would change the source as well.
TEST(NoteNode, CopyConstructionIsEqualAndDeep)
{
    NoteNode src = MakeFullNote();
    NoteNode copy(src);
    ExpectSameFields(src, copy);
    ASSERT_NE(copy.pData.get(), src.pData.get());
    copy.pData->richText.SetText("changed");
    EXPECT_EQ(src.pData->richText.strText, "hello");

    // The target starts without a record, so the assignment has to create one before it can copy
    // the contents.
    NoteNode assigned;
    assigned = src;
    ExpectSameFields(src, assigned);
}

// A move hands over the record itself, checked by its address, and leaves the source with empty
// strings. The standard promises only a valid but unspecified state for a moved-from std::string,
// so the note has to guarantee the emptiness itself.
TEST(NoteNode, MoveLeavesSourceEmptyWithoutRecord)
{
    NoteNode src = MakeFullNote();
    NoteNodeData* record = src.pData.get();
    NoteNode moved(std::move(src));
    EXPECT_EQ(moved.pData.get(), record);
    EXPECT_EQ(moved.strTitle, "Title");
    EXPECT_EQ(src.pData, nullptr);
    EXPECT_TRUE(src.strID.empty());
    EXPECT_TRUE(src.strTitle.empty());
    EXPECT_TRUE(src.strCustomFont.empty());

    // This target already owns a record, which the assignment must replace with the incoming one.
    NoteNode target = MakeFullNote();
    target = std::move(moved);
    EXPECT_EQ(target.pData.get(), record);
    EXPECT_EQ(moved.pData, nullptr);
}

// CopyData takes over content but not identity. ID, parent, title, creation date, position, the
// expanded and marked flags and the view state stay with the target, while hash, finished flag,
// clone ID and icon type come from the other note. Since that note has no record, the target's own
// is freed.
TEST(NoteNode, CopyDataFromNoteWithoutRecordFreesRecordAndKeepsIdentity)
{
    NoteNode n = MakeFullNote();
    NoteNode other;
    other.strHash = "newhash";
    n.CopyData(other);
    EXPECT_EQ(n.pData, nullptr);
    EXPECT_EQ(n.strID, "id1");
    EXPECT_EQ(n.strParentID, "parent");
    EXPECT_EQ(n.strTitle, "Title");
    EXPECT_EQ(n.nDateCreated, 100);
    EXPECT_EQ(n.nPos, 3);
    EXPECT_TRUE(n.bExpanded);
    EXPECT_TRUE(n.bMarked);
    EXPECT_EQ(n.nViewState1, 7u);
    EXPECT_EQ(n.strHash, "newhash");
    // These three now hold the defaults of the other note: a default value overwrites a set one
    // and is not skipped as if it were missing.
    EXPECT_FALSE(n.bFinished);
    EXPECT_TRUE(n.strCloneOfID.empty());
    EXPECT_EQ(n.nIconType, -2);
}

TEST(NoteNode, CopyStateCopiesAllButIdParentAndPosition)
{
    NoteNode src = MakeFullNote();
    NoteNode n;
    n.strID = "mine";
    n.strParentID = "myparent";
    n.nPos = 0;
    n.CopyState(src);
    EXPECT_EQ(n.strID, "mine");
    EXPECT_EQ(n.strParentID, "myparent");
    EXPECT_EQ(n.nPos, 0);
    // Align the three fields that CopyState leaves alone, so that the full comparison can check
    // the rest without exceptions.
    n.strID = src.strID;
    n.strParentID = src.strParentID;
    n.nPos = src.nPos;
    ExpectSameFields(src, n);
}

// Clear empties text and attachments inside the existing record instead of replacing it, so
// pointers to the record stay valid. Both view state words are zeroed either way; the argument
// decides only whether selection and scroll position survive.
TEST(NoteNode, ClearKeepsRecordTaskPropertiesAndKeywords)
{
    for (bool keepView : {true, false}) {
        NoteNode n = MakeFullNote();
        NoteNodeData* record = n.pData.get();
        n.Clear(keepView);
        EXPECT_EQ(n.pData.get(), record);
        EXPECT_TRUE(n.pData->richText.strText.empty());
        EXPECT_TRUE(n.pData->lstAttachments.empty());
        EXPECT_TRUE(n.pData->task.bEnabled);
        EXPECT_EQ(n.pData->lstProperties.size(), 1u);
        EXPECT_EQ(n.pData->strKeywords, ";a;b;");
        EXPECT_EQ(n.nViewState1, 0u);
        EXPECT_EQ(n.nViewState2, 0u);
        EXPECT_EQ(n.nSelStart, keepView ? 1u : 0u);
        EXPECT_EQ(n.nScrollPos, keepView ? 9u : 0u);
    }
}

// The title is stored in the note itself, so setting it does not create a record, whereas the
// source language is stored in the record and does. A null title is accepted and clears the
// string.
TEST(NoteNode, SettersAllocateRecordAndNullTitleClears)
{
    NoteNode n;
    n.SetTitle("t");
    EXPECT_EQ(n.strTitle, "t");
    n.SetTitle(nullptr);
    EXPECT_TRUE(n.strTitle.empty());
    EXPECT_EQ(n.pData, nullptr);
    n.SetSourceLanguage("python");
    ASSERT_NE(n.pData, nullptr);
    EXPECT_EQ(n.pData->strSourceLanguage, "python");
    n.SetSelStart(3);
    n.SetSelEnd(5);
    n.ClearSel();
    EXPECT_EQ(n.nSelStart, 0u);
    EXPECT_EQ(n.nSelEnd, 0u);
}

// Two non-empty codes decide alone: a and b are equal with different titles and data, and become
// unequal once the codes differ. With both codes empty, title, hash and size decide.
TEST(AttInfo, EqualityByCodeOrByTitleHashAndSize)
{
    AttInfo a, b;
    a.strCode = b.strCode = "C";
    a.strTitle = "one";
    b.strTitle = "two";
    a.strData = "x";
    EXPECT_EQ(a, b);
    b.strCode = "D";
    EXPECT_NE(a, b);

    AttInfo c, d;
    c.strTitle = d.strTitle = "f";
    c.strHash = d.strHash = "h";
    c.nSize = d.nSize = 3;
    c.strData = "abc";
    d.strData = "xyz";
    // Set on c only, like the differing data above, to show that target, nAux and data take no
    // part when both codes are empty.
    c.strTarget = "t";
    c.nAux = 5;
    EXPECT_EQ(c, d);
    d.nSize = 4;
    EXPECT_NE(c, d);
    // One code empty: everything including the code is compared.
    AttInfo e = c;
    e.strCode = "E";
    EXPECT_NE(c, e);
}

TEST(AttInfo, CopyCopiesEveryField)
{
    AttInfo a;
    a.strTitle = "t";
    // The explicit length keeps all three bytes. Built from the bare literal, the string would end
    // at the leading zero byte and be empty.
    a.strData = std::string("\0\1\2", 3);
    a.strHash = "h";
    a.strCode = "c";
    a.strTarget = "g";
    a.nAux = 7;
    a.nSize = 3;
    AttInfo b(a);
    EXPECT_EQ(b.strData, a.strData);
    EXPECT_EQ(b.strTarget, "g");
    EXPECT_EQ(b.nAux, 7);
    // Assigning through the alias makes this a self-assignment, which must not clear the fields
    // before reading them.
    AttInfo& self = b;
    b = self;
    EXPECT_EQ(b.strTitle, "t");
}

TEST(NoteNodeFixFormatting, DropsSpacingTagOfValue100AndKeeps150)
{
    NoteNode n;
    n.EnsureDataAllocated();
    n.pData->richText.SetText("abcdef");
    FmtInfoList& tags = n.pData->richText.lstFmt;
    tags.Append(Tag(FMT_LINE_SPACING_BEGIN, 0, 100));
    tags.Append(Tag(FMT_LINE_SPACING_END, 2, 100));
    tags.Append(Tag(FMT_LINE_SPACING_BEGIN, 3, 150));
    tags.Append(Tag(FMT_LINE_SPACING_END, 5, 150));
    DocLogCapture log;
    n.FixFormatting(nullptr);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].nValue, 150);
    // Logged indexes refer to the shrinking list. Once the begin tag at 0 is gone, its end tag
    // sits at 0 too, so both removals log the same line.
    EXPECT_TRUE(log.Has("Removed spacing tag at idx: 0", 2));
}

TEST(NoteNodeFixFormatting, DropsUnpairedBeginAndEndTags)
{
    NoteNode n;
    n.EnsureDataAllocated();
    n.pData->richText.SetText("abcdef");
    FmtInfoList& tags = n.pData->richText.lstFmt;
    tags.Append(Tag(FMT_ITALIC_END, 0));  // end without begin
    tags.Append(Tag(FMT_BOLD_BEGIN, 1));
    tags.Append(Tag(FMT_BOLD_END, 3));
    tags.Append(Tag(FMT_UNDERLINE_BEGIN, 4));  // never closed
    DocLogCapture log;
    n.FixFormatting(nullptr);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].nType, FMT_BOLD_BEGIN);
    EXPECT_EQ(tags[1].nType, FMT_BOLD_END);
    EXPECT_TRUE(log.Has("Removed end tag without start at idx:0"));
    // The underline tag was appended at index 3, but the stray italic end before it has already
    // been removed, so it is reported at 2.
    EXPECT_TRUE(log.Has("Removed unterminated start tag at idx:2"));
}

TEST(NoteNodeFixFormatting, DropsPicturesAtInvalidOrRepeatedOffsetsTellingDynamicFormat)
{
    NoteNode n;
    n.strID = "N";
    n.EnsureDataAllocated();
    RichText& rt = n.pData->richText;
    rt.SetText("abc");  // 3 characters + 4 pictures: total 7
    rt.lstPictures.Push(Pic(1));
    rt.lstPictures.Push(Pic(1));  // same offset as the one before
    rt.lstPictures.Push(Pic(4));
    rt.lstPictures.Push(Pic(7));  // == total: invalid
    rt.lstFmt.Append(Tag(FMT_BOLD_BEGIN, 0));
    rt.lstFmt.Append(Tag(FMT_BOLD_END, 6));

    FakeDynamicFormat format;
    DocLogCapture log;
    n.FixFormatting(&format);
    ASSERT_EQ(rt.lstPictures.size(), 2u);
    EXPECT_EQ(rt.lstPictures[0].nOffset, 1);
    EXPECT_EQ(rt.lstPictures[1].nOffset, 4);
    // The format gets zero-based indexes in the list as it stands at each removal. Dropping the
    // repeated picture at index 1 moves the one at offset 7 from index 3 to 2.
    EXPECT_EQ(format.m_lstCalls, (std::vector<std::string>{"OnNodePixRemoved N 1", "OnNodePixRemoved N 2"}));
    // Log lines number pictures from one, so index 1 is #2. The first removal also lowers the
    // total from 7 to 6, hence "7/6" in the next line.
    EXPECT_TRUE(log.Has("AutoFix - remove pix #2 with same or smaller offset"));
    EXPECT_TRUE(log.Has("AutoFix - remove pix #3 having invalid offset (7/6)"));
    // The removed picture at 1 took one character: the bold end moves back.
    EXPECT_EQ(rt.lstFmt[1].nOffset, 5);
    EXPECT_EQ(rt.strText, "abc");
}

// An offset below zero matches no character of the content, so removing that picture must not pull
// the tags back as removing the repeated one did in the test above.
TEST(NoteNodeFixFormatting, NegativePictureOffsetIsDroppedWithoutShiftingTags)
{
    NoteNode n;
    n.EnsureDataAllocated();
    RichText& rt = n.pData->richText;
    rt.SetText("abc");
    rt.lstPictures.Push(Pic(-2));
    rt.lstFmt.Append(Tag(FMT_BOLD_BEGIN, 1));
    rt.lstFmt.Append(Tag(FMT_BOLD_END, 3));
    FakeFormat plain;
    n.FixFormatting(&plain);
    EXPECT_TRUE(rt.lstPictures.empty());
    EXPECT_EQ(rt.lstFmt[0].nOffset, 1);
    EXPECT_EQ(rt.lstFmt[1].nOffset, 3);
}

// The repair must return early here; allocating a record just to inspect it would change the note.
TEST(NoteNodeFixFormatting, NoteWithoutRecordIsLeftAlone)
{
    NoteNode n;
    n.FixFormatting(nullptr);
    EXPECT_EQ(n.pData, nullptr);
}
