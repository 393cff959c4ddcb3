// The moving merge: the same result as the copying one, the source left empty.
#include "NoteDocument.h"

#include "support/DocFakeFormats.h"
#include "support/DocOutline.h"
#include "support/TreeInvariant.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

// One merge to be run twice, by copy and by move. Outline titles double as note IDs, so parent,
// clone and original name notes directly.
struct MoveCase {
    const char* name;
    const char* doc;
    const char* src;
    const char* parent;
    int pos;
    bool keepIds;
    const char* clone;     // "C>O": source note C is a clone of O; "" none
    const char* original;  // target note the target's clone R copies; "" none
};

void PrintTo(const MoveCase& c, std::ostream* os)
{
    *os << c.name;
}

// Every source note gets a text, tags and an attachment of its own, the
// first one a custom icon, so a lost or doubled part shows in the state.
void DecorateSource(NoteDocument& src, const MoveCase& c)
{
    for (NoteNode& note : src.m_lstNodes) {
        // pData must exist before the text and the attachments are written through it.
        note.EnsureDataAllocated();
        note.pData->richText.SetText("text of " + note.strTitle);
        // The tag "t" is shared by all source notes and the title tag is unique, so both a wrong
        // total and a missing note show in the tag counts.
        note.SetKeywords(("t;" + note.strTitle).c_str());
        AttInfo att;
        att.strTitle = "att-" + note.strTitle;
        att.strData = "bytes of " + note.strTitle;
        att.nSize = static_cast<int32_t>(att.strData.size());
        note.pData->lstAttachments.push_back(att);
    }
    PixInfo icon;
    icon.nOffset = 3;
    icon.strName = "ic";
    src.m_lstCustomIcons.push_back(icon);
    // The note is tied to its icon by number: this 3 has to equal the nOffset of the icon added
    // above.
    src.m_mapNoteIcon[src.m_lstNodes[0].strID] = 3;
    const std::string clone = c.clone;
    // For "C>O" the '>' is at index 1, giving "C" as the clone and "O" as the original. An empty
    // string has no '>' and leaves the source without clones.
    if (const size_t gt = clone.find('>'); gt != std::string::npos)
        src.m_lstNodes[FindNoteByTitle(src, clone.substr(0, gt))].strCloneOfID = clone.substr(gt + 1);
}

void BuildPair(const MoveCase& c, NoteDocument& doc, NoteDocument& src)
{
    ASSERT_TRUE(BuildDocFromOutline(doc, c.doc));
    ASSERT_TRUE(BuildDocFromOutline(src, c.src));
    DecorateSource(src, c);
    if (*c.original) {
        doc.m_lstNodes[FindNoteByTitle(doc, "R")].strCloneOfID = c.original;
        // strCloneOfID was set directly, which does not update m_mapClones, so the maps are
        // rebuilt before the merge relies on them.
        doc.RefreshCloneMaps();
    }
    // A source note with the ID T should remove this entry when it is merged with its ID kept; the
    // deleted count in MergedState shows whether it did.
    doc.m_mapDeletedNotes["T"] = 1;
    // Differs from the source's icon number 3, so an icon copied without renumbering would show in
    // the state.
    doc.m_nNextIconNumber = 7;
}

// Fresh IDs are random: each is named by the node index of its note, so two
// merges that hand out fresh IDs to the same notes compare equal. The
// outline's own IDs (the titles) stay as they are.
class IdNames
{
public:
    explicit IdNames(const NoteDocument& doc)
    {
        // Length tells generated IDs from outline titles, so the titles in these cases must stay
        // shorter than 22 characters.
        for (size_t i = 0; i < doc.m_lstNodes.size(); ++i)
            if (doc.m_lstNodes[i].strID.size() >= 22)
                m_mapNames[doc.m_lstNodes[i].strID] = "fresh@" + std::to_string(i);
    }
    std::string operator()(const std::string& id) const
    {
        // An ID without an entry comes back as it is; that covers the titles and also the empty
        // parent or clone ID.
        auto it = m_mapNames.find(id);
        return it != m_mapNames.end() ? it->second : id;
    }

private:
    std::map<std::string, std::string> m_mapNames;
};

// Everything a merge changes, in a form a failing test prints readably.
std::string MergedState(const NoteDocument& doc)
{
    const IdNames name(doc);
    std::string out = DocToOutline(doc) + "\n--\n";
    for (const NoteNode& n : doc.m_lstNodes) {
        out += name(n.strID) + "|" + name(n.strParentID) + "|" + std::to_string(n.nPos) + "|" + name(n.strCloneOfID) +
               "|" + n.strTitle + "|" + n.strIconInfo;
        if (n.pData) {
            out += "|" + n.pData->richText.strText + "|" + n.pData->strKeywords;
            for (const AttInfo& att : n.pData->lstAttachments)
                out += "|" + att.strTitle + ":" + att.strData;
        }
        out += "\n";
    }
    // Sorted by the names, not by the random IDs.
    std::set<std::string> lines;
    // m_mapClones is ordered by raw ID, which differs between two runs with fresh IDs. Collecting
    // the renamed lines in a set gives both runs the same order.
    for (const auto& [original, ids] : doc.m_mapClones)
        for (const std::string& id : ids)
            lines.insert("clone " + name(original) + "<" + name(id));
    for (const auto& [tag, count] : doc.m_mapTags)
        lines.insert("tag " + tag + " " + std::to_string(count));
    for (const auto& [id, number] : doc.m_mapNoteIcon)
        lines.insert("icon " + name(id) + " " + std::to_string(number));
    for (const std::string& line : lines)
        out += line + "\n";
    out += "icons " + std::to_string(doc.m_lstCustomIcons.size()) + " next " + std::to_string(doc.m_nNextIconNumber);
    out += " deleted " + std::to_string(doc.m_mapDeletedNotes.size()) + "\n";
    return out;
}

void ExpectLeftEmpty(const NoteDocument& src)
{
    EXPECT_EQ(src.GetNodeCount(), 0);
    EXPECT_TRUE(src.m_lstNodes.empty());
    EXPECT_TRUE(src.m_mapNoteIcon.empty());
    EXPECT_TRUE(src.m_mapClones.empty());
    EXPECT_TRUE(TreeIsValid(src));
}

}  // namespace

class NoteMergeMove : public ::testing::TestWithParam<MoveCase>
{};

TEST_P(NoteMergeMove, GivesTheCopyingResultAndLeavesTheSourceEmpty)
{
    const MoveCase& c = GetParam();
    // A merge changes its target, and the moving one empties its source, so each variant needs a
    // pair of its own, built from the same case.
    NoteDocument copied, copySrc, moved, moveSrc;
    BuildPair(c, copied, copySrc);
    BuildPair(c, moved, moveSrc);
    ASSERT_TRUE(copied.Merge(copySrc, c.parent, c.pos, c.keepIds));
    ASSERT_TRUE(moved.Merge(std::move(moveSrc), c.parent, c.pos, c.keepIds));
    EXPECT_EQ(MergedState(moved), MergedState(copied));
    EXPECT_TRUE(TreeIsValid(moved));
    // Using moveSrc after std::move is intended: Merge promises an empty but still consistent
    // document, not merely an unspecified one.
    ExpectLeftEmpty(moveSrc);
}

// In KeptIdsSkipExisting the source's E is already in the target, so it is skipped and New goes
// under the existing E, while S and T go under Q. The Renamed cases use the same collisions with
// keepIds false, so the clone references have to follow the fresh IDs.
INSTANTIATE_TEST_SUITE_P(
    Cases, NoteMergeMove,
    ::testing::Values(MoveCase{"TopLevelAppend", "P\n  C0\nQ", "X\n  X1\nY", "", -1, true, "", ""},
                      MoveCase{"UnderAParentFirst", "P\n  C0\n  C1", "X\n  X1\n    X2", "P", 0, true, "", ""},
                      MoveCase{"KeptIdsSkipExisting", "P\n  E\n    E0\nQ", "S\nE\n  New\nT", "Q", 0, true, "", ""},
                      MoveCase{"CollidingIdsRenamed", "E\n  E0", "E\n  Kid\n    Kid2", "", -1, false, "", ""},
                      MoveCase{"ClonesKeptIds", "O\nR", "C\nO\n  Sub", "", -1, true, "C>O", "O"},
                      MoveCase{"ClonesRenamed", "O\nR", "C\nO\n  Sub", "", -1, false, "C>O", "O"},
                      MoveCase{"CloneOfANewOriginal", "P", "A\n  B\nC", "P", -1, true, "C>A", ""},
                      MoveCase{"FreshIdsDeep", "P\n  A", "A\n  B\n    D\n  F", "P", 1, false, "", ""}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST(NoteMergeMove, DynamicFormatsSeeTheSameCalls)
{
    const MoveCase c{"", "P\n  C0", "X\n  X1\nY", "P", 0, true, "", ""};
    NoteDocument copied, copySrc, moved, moveSrc;
    BuildPair(c, copied, copySrc);
    BuildPair(c, moved, moveSrc);
    auto* copyFormat = new FakeDynamicFormat;
    copied.m_pFormat.reset(copyFormat);
    auto* moveFormat = new FakeDynamicFormat;
    moved.m_pFormat.reset(moveFormat);
    // The sources get formats too, because a merge also calls hooks on the source to fetch note
    // content; moving must not skip those calls.
    auto* moveSrcFormat = new FakeDynamicFormat;
    moveSrc.m_pFormat.reset(moveSrcFormat);
    copySrc.m_pFormat.reset(new FakeDynamicFormat);
    ASSERT_TRUE(copied.Merge(copySrc, c.parent, c.pos, c.keepIds));
    ASSERT_TRUE(moved.Merge(std::move(moveSrc), c.parent, c.pos, c.keepIds));
    EXPECT_EQ(moveFormat->m_lstCalls, copyFormat->m_lstCalls);
    EXPECT_EQ(moveSrcFormat->m_lstCalls, static_cast<FakeDynamicFormat*>(copySrc.m_pFormat.get())->m_lstCalls);
    EXPECT_EQ(MergedState(moved), MergedState(copied));
    // The source keeps its format object; only its notes are gone.
    EXPECT_EQ(moveSrc.m_pFormat.get(), moveSrcFormat);
    ExpectLeftEmpty(moveSrc);
}

TEST(NoteMergeMove, ARefusedMergeLeavesTheSourceAsItWas)
{
    const MoveCase c{"", "P", "X\n  X1", "", -1, true, "", ""};
    // BuildPair fills a target and a source together. Here only its source half, before, is wanted
    // as the reference, and unused takes the other half.
    NoteDocument doc, src, before, unused;
    BuildPair(c, doc, src);
    BuildPair(c, unused, before);
    // std::move alone takes nothing, so the parent has to be checked before the first note leaves
    // src.
    EXPECT_FALSE(doc.Merge(std::move(src), "nope", 0, true));
    EXPECT_EQ(MergedState(src), MergedState(before));
    EXPECT_EQ(DocToOutline(doc), "P");
}
