// Note document object: lifecycle, copying, queries and lazy contents.
#include "NoteDocument.h"

#include "GuiControllerBase.h"
#include "UniqueId.h"
#include "support/DocFakeFormats.h"
#include "support/DocLogCapture.h"
#include "support/DocOutline.h"
#include "support/TreeInvariant.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace {

// An undo action without effect, used to put entries in the undo list. The tests hand over each
// new object and never delete it themselves.
class CountingAction : public DocActionBase
{
public:
    bool Exec(bool) override { return true; }
    void Undo() override {}
};

// Builds a valid PNG in memory, so the scaling test needs no file on disk. The pixbuf has no alpha
// channel, so only the red, green and blue parts of the fill colour count.
std::string MakePng(int width, int height)
{
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pb, 0x336699ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buffer, &size, "png", nullptr, nullptr));
    // The length is passed explicitly because PNG data contains NUL bytes, at which a plain C
    // string copy would stop.
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(pb);
    return out;
}

// Gives many fields a value other than their default, so that the clear, close and copy tests can
// tell a reset or copied field from one that was never set. No format is installed here; the tests
// do that. A failing ASSERT in this helper leaves only the helper, not the calling test.
void Fill(NoteDocument& doc)
{
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\n  A1\nB"));
    doc.m_strTitle = "T";
    doc.m_strAuthor = "Au";
    doc.m_strPath = "/tmp/doc.ztd";
    doc.m_strPassword = "secret";
    doc.m_lstBookmarks.Insert("bm", "A", -1);
    doc.m_lstCustomProps.emplace_back("n", "v");
    doc.m_lstHistory.Push("A");
    doc.m_mapTags["t"] = 1;
    doc.m_mapDeletedNotes["X"] = 1;
    doc.m_mapDeletedAtts["Y"] = 1;
    doc.m_mapClones["A"].insert("B");
    doc.m_lstHoistStack.push_back("A");
    doc.m_nNextIconNumber = 5;
    doc.m_nPropModified = 77;
    doc.m_bNewerVersion = true;
    doc.m_lstUndo.AddAction(new CountingAction);
}

}  // namespace

TEST(NoteDocument, NewDocumentDefaults)
{
    NoteDocument doc;
    EXPECT_EQ(doc.m_strUID.size(), 22u);
    EXPECT_TRUE(IsUniqueIdShape(doc.m_strUID));
    // Together with the next check this pins down that the default controller is the global
    // g_gui_base itself and not a copy.
    EXPECT_EQ(doc.m_pGui, &GuiControllerBase::GetDefault());
    EXPECT_EQ(doc.m_pGui, &g_gui_base);
    EXPECT_EQ(doc.m_pFormat.get(), nullptr);
    EXPECT_TRUE(doc.IsEmpty());
    EXPECT_FALSE(doc.IsOpen());
    EXPECT_FALSE(doc.m_bModified);
    EXPECT_EQ(doc.m_nChangeCount, 0);
    EXPECT_EQ(doc.m_nCurNote, -1);
    EXPECT_EQ(doc.m_nLastNote, -1);
    EXPECT_EQ(doc.m_nEmbedCSS, -1);
    EXPECT_EQ(doc.m_nTabSize, 4);
    EXPECT_EQ(doc.m_nNextIconNumber, 1);
    EXPECT_EQ(doc.m_nExportFlags, static_cast<unsigned>(DOC_SAVE_BOOKMARKS));
    EXPECT_EQ(doc.m_nHtmlFlags, static_cast<unsigned>(DOC_HTML_LINK_WARNING));
    EXPECT_TRUE(doc.m_bReportProgress);
    EXPECT_FALSE(doc.m_bKeepClones);
    // This is room reserved in advance, not notes: the document is empty, as checked above. The
    // comparison is a lower bound because a vector may allocate more than it was asked for.
    EXPECT_GE(doc.m_lstNodes.capacity(), 50u);
    EXPECT_EQ(g_nUndoListSize, 50);
}

TEST(NoteDocument, ConsecutiveDocumentsGetConsecutiveIds)
{
    NoteDocument a;
    NoteDocument b;
    // The exact number depends on how many documents were made earlier in the same process, so
    // only the lower bound and the step between two neighbours can be checked.
    EXPECT_GE(a.m_nDocID, 1);
    EXPECT_EQ(b.m_nDocID, a.m_nDocID + 1);
    EXPECT_NE(a.m_strUID, b.m_strUID);
}

TEST(NoteDocument, UndoListIsBoundedBySizeLimit)
{
    NoteDocument doc;
    for (int i = 0; i < 60; ++i)
        doc.m_lstUndo.AddAction(new CountingAction);
    // Sixty actions are added against a limit of 50, so ten must have been dropped.
    EXPECT_EQ(doc.m_lstUndo.GetSize(), 50u);
}

TEST(NoteDocument, ClearKeepsFileBindingAndGivesNewUid)
{
    NoteDocument doc;
    Fill(doc);
    doc.m_pFormat.reset(new FakeFormat(FORMAT_HTML));
    // The flag is set directly to show further down that Clear leaves it alone; Close(true), in
    // contrast, resets it.
    doc.m_bModified = true;
    // The id has to be copied before the call, because Clear replaces it in place.
    const std::string oldUid = doc.m_strUID;
    doc.Clear();
    EXPECT_TRUE(doc.IsEmpty());
    EXPECT_TRUE(doc.m_lstNodes.empty());
    // The lookup maps must be emptied together with the note vector, or they would still lead to
    // indexes that no longer exist.
    EXPECT_TRUE(doc.m_mapId2Idx.empty());
    EXPECT_TRUE(doc.m_mapChildCount.empty());
    EXPECT_TRUE(doc.m_mapIdx2Rec.empty());
    EXPECT_TRUE(doc.m_strTitle.empty());
    EXPECT_TRUE(doc.m_lstBookmarks.empty());
    EXPECT_TRUE(doc.m_lstCustomProps.empty());
    EXPECT_TRUE(doc.m_mapDeletedNotes.empty());
    EXPECT_TRUE(doc.m_mapClones.empty());
    EXPECT_TRUE(doc.m_lstHoistStack.empty());
    EXPECT_EQ(doc.m_lstUndo.GetSize(), 0u);
    EXPECT_EQ(doc.m_nNextIconNumber, 1);
    EXPECT_EQ(doc.m_nPropModified, 0);
    EXPECT_FALSE(doc.m_bNewerVersion);
    EXPECT_EQ(doc.m_strUID.size(), 22u);
    EXPECT_NE(doc.m_strUID, oldUid);
    // The file binding stays.
    EXPECT_EQ(doc.m_strPath, "/tmp/doc.ztd");
    EXPECT_EQ(doc.m_strPassword, "secret");
    // This one is an ASSERT because the next line needs the format object.
    ASSERT_NE(doc.m_pFormat.get(), nullptr);
    EXPECT_EQ(doc.GetFormat(), FORMAT_HTML);
    EXPECT_TRUE(doc.m_bModified);
    EXPECT_TRUE(TreeIsValid(doc));
}

TEST(NoteDocument, CloseTrueDropsBindingContentAndFormat)
{
    // The number of live fakes is compared with this starting value instead of zero, so the test
    // does not depend on what else is alive.
    const int alive = FakeFormat::s_nAlive;
    NoteDocument doc;
    Fill(doc);
    doc.m_pFormat.reset(new FakeFormat(FORMAT_HTML_ENC));
    // SetModified also raises the change counter to 1, so the later check for 0 proves a reset.
    doc.SetModified(true);
    const std::string oldUid = doc.m_strUID;
    doc.Close(true);
    // Close itself must delete the format: doc is still in scope here, so its destructor cannot be
    // what brought the number down.
    EXPECT_EQ(FakeFormat::s_nAlive, alive);
    EXPECT_EQ(doc.m_pFormat.get(), nullptr);
    EXPECT_TRUE(doc.m_strTitle.empty());
    EXPECT_TRUE(doc.m_strAuthor.empty());
    EXPECT_TRUE(doc.m_lstBookmarks.empty());
    EXPECT_TRUE(doc.m_lstCustomProps.empty());
    EXPECT_TRUE(doc.m_strPath.empty());
    EXPECT_TRUE(doc.m_strPassword.empty());
    EXPECT_FALSE(doc.m_bModified);
    EXPECT_EQ(doc.m_nChangeCount, 0);
    EXPECT_NE(doc.m_strUID, oldUid);
    EXPECT_EQ(doc.m_strUID.size(), 22u);
}

TEST(NoteDocument, DestructorDeletesFormatObject)
{
    const int alive = FakeFormat::s_nAlive;
    {
        NoteDocument doc;
        doc.m_pFormat.reset(new FakeFormat);
        EXPECT_EQ(FakeFormat::s_nAlive, alive + 1);
    }
    EXPECT_EQ(FakeFormat::s_nAlive, alive);
}

TEST(NoteDocument, ResetPasswordBlanksThenEmpties)
{
    std::string pw = "hunter2";
    // The address is taken before the call so that the characters can be looked at after the
    // string is emptied.
    const char* buffer = pw.data();
    NoteDocument::ResetPassword(pw);
    EXPECT_TRUE(pw.empty());
    // The old characters were overwritten before emptying (clear() only puts
    // a NUL at the start of the still-owned buffer).
    EXPECT_EQ(std::string(buffer + 1, 6), "      ");
}

TEST(NoteDocument, EncryptionFollowsFormatNotPassword)
{
    NoteDocument doc;
    doc.m_strPassword = "pw";
    // A password without a format does not make the document encrypted, and GetFormat reports 0
    // when no format is set.
    EXPECT_FALSE(doc.IsEncrypted());
    EXPECT_EQ(doc.GetFormat(), 0);
    doc.m_pFormat.reset(new FakeFormat(FORMAT_HTML_ENC));
    EXPECT_TRUE(doc.IsEncrypted());
    // The dynamic formats follow the same rule as the others: the encrypted type answers true and,
    // below, the plain one false, while the password stays set throughout.
    doc.m_pFormat.reset(new FakeDynamicFormat(FORMAT_SQLITE_ENC));
    EXPECT_TRUE(doc.IsEncrypted());
    doc.m_pFormat.reset(new FakeDynamicFormat(FORMAT_SQLITE));
    EXPECT_FALSE(doc.IsEncrypted());
}

TEST(NoteDocument, CopyTakesEverythingButFormatAndUndo)
{
    NoteDocument src;
    Fill(src);
    src.m_pFormat.reset(new FakeFormat);
    src.m_nCurNote = 1;
    NoteDocument copy(src);
    // A copy keeps the identity of its source, both number and unique id, whereas a newly
    // constructed document gets its own.
    EXPECT_EQ(copy.m_nDocID, src.m_nDocID);
    EXPECT_EQ(copy.m_strUID, src.m_strUID);
    EXPECT_EQ(copy.m_strPath, src.m_strPath);
    EXPECT_EQ(copy.m_strPassword, "secret");
    EXPECT_EQ(copy.m_nCurNote, 1);
    // The format object has a single owner, the source, so the copy starts without one and also
    // without undo steps.
    EXPECT_EQ(copy.m_pFormat.get(), nullptr);
    EXPECT_EQ(copy.m_lstUndo.GetSize(), 0u);
    EXPECT_EQ(copy.m_lstBookmarks.GetSize(), 1);
    EXPECT_EQ(copy.m_mapClones.at("A").count("B"), 1u);
    EXPECT_EQ(DocToOutline(copy), "A\n  A1\nB");
    EXPECT_TRUE(TreeIsValid(copy));

    NoteDocument assigned;
    // The target gets a format of its own first, to show that assignment drops it instead of
    // keeping it next to the copied content.
    assigned.m_pFormat.reset(new FakeFormat);
    assigned = src;
    EXPECT_EQ(assigned.m_pFormat.get(), nullptr);
    EXPECT_EQ(assigned.GetNodeCount(), 3);
    NoteDocument& self = assigned;
    // Assigning through the alias is a self-assignment. An implementation that cleared the target
    // before copying would lose the three notes here.
    assigned = self;
    EXPECT_EQ(assigned.GetNodeCount(), 3);
}

TEST(NoteDocument, SetModifiedCountsChanges)
{
    NoteDocument doc;
    doc.SetModified(true);
    doc.SetModified(true);
    EXPECT_TRUE(doc.m_bModified);
    // The counter counts calls, not changes of state: the second call finds the flag already set
    // and still adds one.
    EXPECT_EQ(doc.m_nChangeCount, 2);
    doc.SetModified(false);
    EXPECT_FALSE(doc.m_bModified);
    EXPECT_EQ(doc.m_nChangeCount, 0);
}

TEST(NoteDocument, ReserveNotesMemoryMakesRoomEverywhere)
{
    NoteDocument doc;
    doc.ReserveNotesMemory(1000);
    EXPECT_GE(doc.m_lstNodes.capacity(), 1000u);
    // Bucket count times maximum load factor is the number of entries the map can hold before it
    // must rehash, which is what a reservation promises.
    EXPECT_GE(doc.m_mapId2Idx.bucket_count() * doc.m_mapId2Idx.max_load_factor(), 1000.0f);
    EXPECT_GE(doc.m_mapPidSib2Id.bucket_count() * doc.m_mapPidSib2Id.max_load_factor(), 1000.0f);
    // A negative request must be harmless. Converted to an unsigned size it would become huge, and
    // vector::reserve would throw. There is no check after it; reaching the end of the test is the
    // result.
    doc.ReserveNotesMemory(-5);
}

TEST(NoteDocument, QueriesOnIndexesAndLinks)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\nB"));
    EXPECT_TRUE(doc.IsValidIndex(1));
    EXPECT_FALSE(doc.IsValidIndex(2));
    EXPECT_FALSE(doc.IsValidIndex(-1));
    LinkInfo link;
    link.strURL = "http://a";
    link.nOffset = 0;
    link.nLength = 1;
    doc.m_lstNodes[1].EnsureDataAllocated();
    doc.m_lstNodes[1].pData->richText.lstLinks.Append(link, 0);
    doc.m_lstNodes[1].pData->richText.lstLinks.Append(link, 1);
    // Both links sit in B while A has none, so the total also covers a note that adds nothing.
    EXPECT_EQ(doc.GetTotalLinkCount(), 2);
    // The test itself allocated data only for B, yet A must have its data object at this point
    // too.
    EXPECT_NE(doc.m_lstNodes[0].pData, nullptr);
}

TEST(NoteDocument, CalculateMemUsageSumsTextsPicturesAndAttachments)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "Ab\nC"));  // titles: 2 + 1 bytes
    NoteNode& n = doc.m_lstNodes[0];
    n.EnsureDataAllocated();
    n.pData->richText.SetText("hello");
    AttInfo att;
    att.nSize = 100;
    n.pData->lstAttachments.push_back(att);
    n.pData->lstAttachments.push_back(att);
    PixInfo pic;
    pic.strData = "12345678";
    pic.nOffset = 0;
    n.pData->richText.lstPictures.Push(pic);
    // The results start at 1 instead of 0 so that a method which added to them without resetting
    // them first would give sums that are one too high.
    unsigned total = 1, pixBytes = 1, attBytes = 1, pixCount = 1, attCount = 1;
    doc.CalculateMemUsage(total, pixBytes, attBytes, pixCount, attCount);
    // The expected picture size comes from the list's own total, so the test does not fix how a
    // picture's size is worked out.
    const unsigned expectedPix = static_cast<unsigned>(n.pData->richText.lstPictures.TotalSizeInBytes());
    EXPECT_EQ(pixBytes, expectedPix);
    EXPECT_EQ(attBytes, 200u);
    EXPECT_EQ(pixCount, 1u);
    EXPECT_EQ(attCount, 2u);
    // Titles give 3 bytes, the text 5 and the two attachments 200, so the total is 208 plus the
    // picture bytes.
    EXPECT_EQ(total, 3u + 5u + expectedPix + 200u);
}

TEST(NoteDocument, OnNoteSelectedFetchesResolvesClonesAndRepairs)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\nB\nC"));
    doc.m_lstNodes[1].strCloneOfID = "A";
    doc.m_lstNodes[2].strCloneOfID = "GONE";
    auto* format = new FakeDynamicFormat;
    // From here on the document is dynamic, so selecting a note asks the format for its data, and
    // the fake records each request.
    doc.m_pFormat.reset(format);
    // A spacing tag of 100 on A is repaired on selection.
    FmtInfo tag;
    tag.nType = FMT_LINE_SPACING_BEGIN;
    tag.nOffset = 0;
    doc.m_lstNodes[0].EnsureDataAllocated();
    doc.m_lstNodes[0].pData->richText.lstFmt.Append(tag);

    // Note 1 is a clone of A, so with resolving switched on the call returns note 0. The repair
    // and the single recorded fetch then concern A and not B.
    NoteNode& original = doc.OnNoteSelected(1, NODE_TEXT, true);
    EXPECT_EQ(&original, &doc.m_lstNodes[0]);
    EXPECT_TRUE(original.pData->richText.lstFmt.empty());
    EXPECT_EQ(format->m_lstCalls, (std::vector<std::string>{"FetchNodeInfo A 0x1"}));

    // With resolving switched off the clone itself is returned.
    NoteNode& self = doc.OnNoteSelected(1, NODE_ALL, false);
    EXPECT_EQ(&self, &doc.m_lstNodes[1]);

    DocLogCapture log;
    NoteNode& orphan = doc.OnNoteSelected(2, NODE_TEXT, true);
    // When the original cannot be found, the call falls back to the clone itself and logs the
    // broken link.
    EXPECT_EQ(&orphan, &doc.m_lstNodes[2]);
    EXPECT_TRUE(log.Has("Note:'C' is a clone of non-existing note:'GONE'"));
    // Selecting does not set the current note; whoever calls it has to update m_nCurNote.
    EXPECT_EQ(doc.m_nCurNote, -1);
}

TEST(NoteDocument, OnNoteSelectedWithBadIndexNeverTouchesTheVector)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A"));
    DocLogCapture log;
    // The method returns a reference and therefore needs some note to give back even for a bad
    // index. It is a placeholder outside the vector, recognisable by its empty id.
    NoteNode& placeholder = doc.OnNoteSelected(5, NODE_ALL, true);
    EXPECT_NE(&placeholder, &doc.m_lstNodes[0]);
    EXPECT_TRUE(placeholder.strID.empty());
    EXPECT_TRUE(log.Has("OnNoteSelected: invalid note index 5"));
}

TEST(NoteDocument, OnNoteDeselectedFreesOnlyUnusedNotesOfDynamicDocuments)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\nB\nC"));
    for (NoteNode& n : doc.m_lstNodes) {
        n.EnsureDataAllocated();
        n.pData->richText.SetText("text");
    }
    doc.m_lstNodes[2].strCloneOfID = "A";
    auto text = [&](int i) { return doc.m_lstNodes[static_cast<size_t>(i)].pData->richText.strText; };

    // Not dynamic: never frees.
    doc.m_nCurNote = 0;
    // Without a format there is nowhere to load the text from again, so it must stay in memory
    // even though note 1 is not current.
    doc.OnNoteDeselected(1, false);
    EXPECT_EQ(text(1), "text");

    doc.m_pFormat.reset(new FakeDynamicFormat);
    // An index of -1, the value for no note, must be accepted and ignored.
    doc.OnNoteDeselected(-1, false);
    doc.OnNoteDeselected(0, false);  // the current note
    EXPECT_EQ(text(0), "text");
    // Resolving leads from C to A, which is current, so nothing is freed. The next call does not
    // resolve, sees C as merely a note that is not current, and frees its text.
    doc.OnNoteDeselected(2, true);  // a clone of the current note
    EXPECT_EQ(text(2), "text");
    doc.OnNoteDeselected(2, false);
    EXPECT_EQ(text(2), "");
    doc.OnNoteDeselected(1, true);
    EXPECT_EQ(text(1), "");

    // Without resolveClone nothing is freed while no note is current.
    doc.m_lstNodes[0].pData->richText.SetText("text");
    doc.m_nCurNote = -1;
    // The same call is made twice on a note that still has its text, so only the resolveClone
    // argument decides whether it is freed.
    doc.OnNoteDeselected(0, false);
    EXPECT_EQ(text(0), "text");
    doc.OnNoteDeselected(0, true);
    EXPECT_EQ(text(0), "");
    // An index past the end must be ignored; there is nothing to check beyond the call returning
    // normally.
    doc.OnNoteDeselected(99, true);
}

TEST(NoteDocument, FillInMemoryFetchesEveryNoteWhole)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\nB\nC"));
    doc.m_lstNodes[2].strCloneOfID = "A";
    auto* format = new FakeDynamicFormat;
    doc.m_pFormat.reset(format);
    doc.FillInMemory();
    // Clones are resolved while walking the notes, so the third entry names A instead of C. A is
    // requested twice, since originals already fetched are not skipped.
    EXPECT_EQ(format->m_lstCalls,
              (std::vector<std::string>{"FetchNodeInfo A 0xffff", "FetchNodeInfo B 0xffff", "FetchNodeInfo A 0xffff"}));
}

TEST(NoteDocument, AddNotePictureKeepsBytesWithoutScaling)
{
    NoteDocument doc;
    NoteNode note;
    const std::string junk = "not a picture";
    // A width and height of 0 mean no scaling, so the bytes are never required to decode as a
    // picture. The note starts without data, which the call must allocate before it can store
    // anything.
    EXPECT_TRUE(doc.AddNotePicture(note, 3, "pic.png", junk, true, 0, 0));
    ASSERT_NE(note.pData, nullptr);
    ASSERT_EQ(note.pData->richText.lstPictures.size(), 1u);
    const PixInfo& p = note.pData->richText.lstPictures[0];
    EXPECT_EQ(p.strData, junk);
    EXPECT_EQ(p.nOffset, 3);
    EXPECT_EQ(p.strName, "pic.png");
    EXPECT_TRUE(p.bPNG);
    EXPECT_EQ(p.nRowID, 0);

    // Scaling bytes that do not decode keeps them as they are.
    EXPECT_TRUE(doc.AddNotePicture(note, 4, "b", junk, false, 10, 10));
    // A failed decode is not an error for the caller: the call above still returns true and the
    // picture is added with its original bytes.
    EXPECT_EQ(note.pData->richText.lstPictures[1].strData, junk);
}

TEST(NoteDocument, AddNotePictureScalesAndReencodesAsPng)
{
    NoteDocument doc;
    NoteNode note;
    const std::string png = MakePng(40, 20);
    EXPECT_TRUE(doc.AddNotePicture(note, 0, "p", png, true, 10, 5));
    const std::string& stored = note.pData->richText.lstPictures[0].strData;
    // The stored bytes are decoded again, because only that shows that the scaled picture, and not
    // the 40 by 20 original, was kept.
    GdkPixbuf* decoded = PixInfo::LoadFromBuffer(stored.data(), stored.size(), -1, -1);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(decoded), 10);
    EXPECT_EQ(gdk_pixbuf_get_height(decoded), 5);
    EXPECT_STREQ(PixInfo::DetectType(stored.data(), stored.size()), "png");
    // The decoded pixbuf belongs to the caller and has to be released here.
    g_object_unref(decoded);
}

TEST(NoteDocument, AddNotePictureHandsBytesToDynamicFormat)
{
    NoteDocument doc;
    auto* format = new FakeDynamicFormat;
    doc.m_pFormat.reset(format);
    NoteNode note;
    note.strID = "N";
    EXPECT_TRUE(doc.AddNotePicture(note, 2, "p", "BYTES", false, 0, 0));
    // The recorded call carries the note id, the offset 2 and the length of the data, 5 bytes.
    EXPECT_EQ(format->m_lstCalls, (std::vector<std::string>{"OnNodePixAdded N 2 5"}));
    EXPECT_EQ(format->m_strLastPixBytes, "BYTES");
    // The picture entry stays in the note, but its bytes are not kept in memory once the format
    // has received them.
    EXPECT_TRUE(note.pData->richText.lstPictures[0].strData.empty());
}

TEST(NoteDocument, GenerateUniqueNodeIdGivesIdShape)
{
    std::string a, b;
    NoteDocument::GenerateUniqueNodeID(a);
    NoteDocument::GenerateUniqueNodeID(b);
    EXPECT_EQ(a.size(), 22u);
    EXPECT_TRUE(IsUniqueIdShape(a));
    // The characters +, / and = from the standard base64 alphabet and its padding must not appear
    // in an id.
    EXPECT_EQ(a.find_first_of("+/="), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(NoteDocument, HistoryAndBookmarksAreReachableForIdChanges)
{
    NoteDocument doc;
    doc.m_lstHistory.Push("A");
    doc.m_lstHistory.Push("B");
    doc.m_lstHistory.Replace("A", "Z");
    doc.m_lstHistory.Remove("B");
    doc.m_lstBookmarks.Insert("t", "A", -1);
    EXPECT_TRUE(doc.m_lstBookmarks.ReplacePath("A", "Z"));
    EXPECT_EQ(doc.m_lstBookmarks[0].strPath, "Z");
    // Removing by the new id succeeds only because the replacement above really changed the stored
    // path.
    EXPECT_TRUE(doc.m_lstBookmarks.Remove("Z"));
}

TEST(NoteDocument, HeldIndexesAreLookedUpAgainByIdAfterRemoval)
{
    NoteDocument doc;
    ASSERT_TRUE(BuildDocFromOutline(doc, "A\nB\nC"));
    doc.m_nCurNote = 2;
    doc.m_nLastNote = 0;
    // The ids must be read before the erase, since afterwards the held indexes would point at
    // other notes or past the end.
    const std::string cur = doc.GetNoteIDAt(doc.m_nCurNote);
    const std::string last = doc.GetNoteIDAt(doc.m_nLastNote);
    EXPECT_EQ(doc.GetNoteIDAt(7), "");
    EXPECT_EQ(doc.GetNoteIDAt(-1), "");
    // Remove A the way a delete does: C shifts down, A is gone.
    doc.m_lstNodes.erase(doc.m_lstNodes.begin());
    // The erase moves the notes but not their sibling positions, which must be renumbered from 0
    // without a gap.
    doc.m_lstNodes[0].nPos = 0;
    doc.m_lstNodes[1].nPos = 1;
    // The top level is keyed by the hash of the empty parent id, and it now has two children.
    doc.m_mapChildCount[DocTreeCache::HashID("")] = 2;
    // The maps still describe the old vector, so they are rebuilt before ids are turned back into
    // indexes.
    doc.RebuildMap();
    doc.RelookupHeldIndexes(cur, last);
    // C moved from index 2 to 1 and is found by its id; A no longer exists, so its index becomes
    // -1.
    EXPECT_EQ(doc.m_nCurNote, 1);
    EXPECT_EQ(doc.m_nLastNote, -1);
    // An empty id stands for no note and gives -1, while B is found at index 0.
    doc.RelookupHeldIndexes("", "B");
    EXPECT_EQ(doc.m_nCurNote, -1);
    EXPECT_EQ(doc.m_nLastNote, 0);
    EXPECT_TRUE(TreeIsValid(doc, false));
}
