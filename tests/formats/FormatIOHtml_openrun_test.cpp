// Links and formatting runs left open when a note ends are closed at that
// note's end, in that note: nothing of them reaches the next note, and links,
// anchors, pictures and tags always lie inside their note's content.
#include "formats/FormatIOHtml.h"

#include "NoteDocument.h"
#include "NoteNode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Native(const std::string& body)
{
    return "<meta name=\"generator\" content=\"Tarvolix Plus 4.8.5\"><BODY>" + body;
}

// "" when every link, anchor, picture and tag of every note lies inside that
// note's content; else the first one that does not.
std::string OutsideContent(NoteDocument& doc)
{
    for (int i = 0; i < doc.GetNodeCount(); ++i) {
        NoteNode& note = doc.GetNodeByIdx(i);
        if (!note.pData)
            continue;
        RichText& rt = note.pData->richText;
        const int total = rt.GetTotalLength();
        const std::string at = "note " + std::to_string(i) + ": ";
        for (const LinkInfo& link : rt.lstLinks)
            if (link.nOffset < 0 || link.nLength < 0 || (int64_t)link.nOffset + link.nLength > total)
                return at + "link at " + std::to_string(link.nOffset) + "+" + std::to_string(link.nLength);
        for (const AnchorInfo& anchor : rt.lstAnchors)
            if (anchor.nOffset < 0 || anchor.nOffset > total)
                return at + "anchor at " + std::to_string(anchor.nOffset);
        for (const PixInfo& pix : rt.lstPictures)
            if (pix.nOffset < 0 || pix.nOffset >= total)
                return at + "picture at " + std::to_string(pix.nOffset);
        for (const FmtInfo& tag : rt.lstFmt)
            if (tag.nOffset < 0 || tag.nOffset > total)
                return at + "tag at " + std::to_string(tag.nOffset);
    }
    return std::string();
}

// "type@offset" of every tag of a note.
std::string Tags(NoteNode& note)
{
    std::string out;
    for (const FmtInfo& t : note.pData->richText.lstFmt)
        out += (out.empty() ? "" : " ") + std::to_string(t.nType) + "@" + std::to_string(t.nOffset);
    return out;
}

struct Loaded {
    NoteDocument doc;
    FormatIO_HTML reader;
    int result;
    explicit Loaded(const std::string& html) : result(reader.LoadFromString(html, doc)) {}
    NoteNode& Note(int i) { return doc.GetNodeByIdx(i); }
    RichText& Text(int i) { return doc.GetNodeByIdx(i).pData->richText; }
};

// The input a fuzzing run found: a link opened in the first note's text and
// closed after the next note began, which held an empty text and a picture.
TEST(HtmlOpenRuns, LinkOpenIntoTheNextNoteEndsWithItsOwnNote)
{
    Loaded l(
        "<meta name=\"generator\" content=\"Tarvolix Plus 4.8.5\"><BODY><DL><DT><span "
        "style=\"color:#ff0000\">t</span><DD>s<A href=\"#ID\">lODY><DL><DT>t<DD></A><A name=\"x\" "
        "></A><img title=\"p\" src=\"data:image/png;base64,iVBORw0KGgo=\"></DL>");
    ASSERT_EQ(l.result, LOAD_OK);
    ASSERT_EQ(l.doc.GetNodeCount(), 2);
    EXPECT_EQ(OutsideContent(l.doc), "");
    ASSERT_EQ(l.Text(0).strText, "slODY>");
    ASSERT_EQ(l.Text(0).lstLinks.size(), 1u);
    EXPECT_EQ(l.Text(0).lstLinks[0].strNoteID, "ID");
    EXPECT_EQ(l.Text(0).lstLinks[0].nOffset, 1);
    EXPECT_EQ(l.Text(0).lstLinks[0].nLength, 5);
    EXPECT_TRUE(l.Text(1).lstLinks.empty());
    ASSERT_EQ(l.Text(1).lstAnchors.size(), 1u);
    EXPECT_EQ(l.Text(1).lstAnchors[0].strName, "x");
}

TEST(HtmlOpenRuns, LinkOpenIntoASiblingEndsWithItsOwnNote)
{
    Loaded l(Native("<DL><DT>a<DD>x<A href=\"http://e.org/\">yy<DT>b<DD>zz</A>w</DL>"));
    ASSERT_EQ(l.doc.GetNodeCount(), 2);
    EXPECT_EQ(OutsideContent(l.doc), "");
    ASSERT_EQ(l.Text(0).lstLinks.size(), 1u);
    EXPECT_EQ(l.Text(0).lstLinks[0].strURL, "http://e.org/");
    EXPECT_EQ(l.Text(0).lstLinks[0].nOffset, 1);
    EXPECT_EQ(l.Text(0).lstLinks[0].nLength, 2);
    EXPECT_TRUE(l.Text(1).lstLinks.empty());
    EXPECT_EQ(l.Text(1).strText, "zzw");
}

TEST(HtmlOpenRuns, TitleLinkOpenIntoTheNextNoteStaysWithItsNote)
{
    Loaded l(Native("<DL><DT><A href=\"http://e.org/\">a<DT>b</A></DL>"));
    ASSERT_EQ(l.doc.GetNodeCount(), 2);
    EXPECT_EQ(l.Note(0).pData->link.strURL, "http://e.org/");
    ASSERT_NE(l.Note(1).pData, nullptr);
    EXPECT_TRUE(l.Note(1).pData->link.strURL.empty());
    EXPECT_EQ(OutsideContent(l.doc), "");
}

TEST(HtmlOpenRuns, AttachmentAndAnchorLeftOpenBelongToTheirNote)
{
    Loaded l(
        Native("<DL><DT>a<A href=\"data:application/octet-stream;base64,eHl6\" title=\"t\">"
               "<DT>b<DD>text<A name=\"end\"><DT>c</DL>"));
    ASSERT_EQ(l.doc.GetNodeCount(), 3);
    ASSERT_EQ(l.Note(0).pData->lstAttachments.size(), 1u);
    EXPECT_EQ(l.Note(0).pData->lstAttachments[0].strData, "xyz");
    EXPECT_TRUE(l.Note(1).pData->lstAttachments.empty());
    ASSERT_EQ(l.Text(1).lstAnchors.size(), 1u);
    EXPECT_EQ(l.Text(1).lstAnchors[0].nOffset, 4);
    EXPECT_TRUE(l.Text(2).lstAnchors.empty());
    EXPECT_EQ(OutsideContent(l.doc), "");
}

// A run open when the children begin ends with its note; the child's own
// closing tag finds nothing open.
TEST(HtmlOpenRuns, FormattingOpenIntoAChildEndsWithItsNote)
{
    Loaded l(Native("<DL><DT>a<DD><b><i>bold<DL><DT>c<DD>plain</i></b></DL><DT>d<DD><u>x<DT>e<DD>y</u></DL>"));
    ASSERT_EQ(l.doc.GetNodeCount(), 4);
    EXPECT_EQ(OutsideContent(l.doc), "");
    EXPECT_EQ(Tags(l.Note(0)), Tags(Loaded(Native("<DL><DT>a<DD><b><i>bold</b></i></DL>")).Note(0)));
    EXPECT_EQ(Tags(l.Note(1)), "");
    EXPECT_EQ(Tags(l.Note(2)), Tags(Loaded(Native("<DL><DT>d<DD><u>x</u></DL>")).Note(0)));
    EXPECT_EQ(Tags(l.Note(3)), "");
}

}  // namespace
