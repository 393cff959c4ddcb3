// Tree invariant checker for note documents.
#include "support/TreeInvariant.h"

#include "NoteDocument.h"
#include "support/DocOutline.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace {

// Gathers the report text while capping its size: m_count counts each problem, but m_text keeps
// the lines of the first kMax. With 45 problems the text holds 40 lines and then "... and 5 more".
class Problems
{
public:
    template <typename... Args>
    void Add(const Args&... args)
    {
        // The counter goes up before the test, so dropped problems are still counted for the
        // closing line of Text().
        if (++m_count > kMax)
            return;
        std::ostringstream line;
        (line << ... << args);
        m_text += line.str() + "\n";
    }
    std::string Text() const
    {
        if (m_count > kMax)
            return m_text + "... and " + std::to_string(m_count - kMax) + " more\n";
        return m_text;
    }

private:
    static constexpr int kMax = 40;
    int m_count = 0;
    std::string m_text;
};

// Pre-order walk from the top level by the notes' own fields.
void Walk(const NoteDocument& doc, const std::map<std::string, std::vector<int>>& children, std::vector<int>& visits,
          std::vector<int>& order, Problems& problems)
{
    // Each entry holds a parent ID and the index of its next child to visit. The empty ID is the
    // parent of top-level notes. An explicit stack keeps a deep tree from using up the call stack.
    std::vector<std::pair<std::string, size_t>> stack{{std::string(), 0}};
    while (!stack.empty()) {
        // These references point into the stack and dangle after the emplace_back below, so next
        // has to be advanced before the push.
        auto& [parent, next] = stack.back();
        auto it = children.find(parent);
        if (it == children.end() || next >= it->second.size()) {
            stack.pop_back();
            continue;
        }
        const int idx = it->second[next++];
        // A note seen before is reported and not entered again. Each note is therefore pushed at
        // most once, and the walk ends even when IDs repeat: two notes with the same ID both lead
        // to the same children.
        if (visits[static_cast<size_t>(idx)]++ > 0) {
            problems.Add("note ", idx, " ('", doc.m_lstNodes[static_cast<size_t>(idx)].strTitle,
                         "') reached more than once");
            continue;
        }
        order.push_back(idx);
        stack.emplace_back(doc.m_lstNodes[static_cast<size_t>(idx)].strID, 0);
    }
}

}  // namespace

std::string CheckTreeInvariant(const NoteDocument& doc, bool checkCaches)
{
    Problems problems;
    const std::vector<NoteNode>& notes = doc.m_lstNodes;
    const int count = static_cast<int>(notes.size());
    if (doc.m_nNodeCount != count)
        problems.Add("note count ", doc.m_nNodeCount, " but the vector holds ", count);

    std::unordered_map<std::string, int> byId;
    for (int i = 0; i < count; ++i) {
        const NoteNode& n = notes[static_cast<size_t>(i)];
        // Empty IDs stay out of byId because the empty string stands for the top level. For a
        // repeated ID, emplace keeps the first holder, which is the note named in the message.
        if (n.strID.empty())
            problems.Add("note ", i, " ('", n.strTitle, "') has an empty ID");
        else if (!byId.emplace(n.strID, i).second)
            problems.Add("note ", i, " repeats the ID '", n.strID, "' of note ", byId[n.strID]);
    }

    std::map<std::string, std::vector<int>> children;
    for (int i = 0; i < count; ++i) {
        const NoteNode& n = notes[static_cast<size_t>(i)];
        if (!n.strParentID.empty() && !byId.count(n.strParentID))
            problems.Add("note ", i, " ('", n.strTitle, "') has the missing parent '", n.strParentID, "'");
        // Notes with a missing parent are grouped too, so their positions are still checked. No
        // note carries that ID, so Walk cannot enter the group and they are reported again as
        // unreachable.
        children[n.strParentID].push_back(i);
        // A parent chain longer than the note count is a cycle.
        std::string parent = n.strParentID;
        // Follows parents up to the top level. With two notes that are each other's parent, steps
        // reaches 3, exceeds the count of 2 and ends the loop. Notes hanging below such a loop are
        // reported as well.
        for (int steps = 0; !parent.empty(); ++steps) {
            if (steps > count) {
                problems.Add("note ", i, " ('", n.strTitle, "') lies on a parent cycle");
                break;
            }
            auto p = byId.find(parent);
            if (p == byId.end())
                break;
            parent = notes[static_cast<size_t>(p->second)].strParentID;
        }
    }

    for (auto& [parent, list] : children) {
        // One slot per position, -1 while free. If n children all lie in 0..n-1 and none collide,
        // every slot is filled, so gaps need no check of their own: positions 0 and 2 among two
        // children show up as 2 being out of range.
        std::vector<int> byPos(list.size(), -1);
        for (int idx : list) {
            const int pos = notes[static_cast<size_t>(idx)].nPos;
            if (pos < 0 || pos >= static_cast<int>(list.size())) {
                problems.Add("note ", idx, " ('", notes[static_cast<size_t>(idx)].strTitle, "') has position ", pos,
                             " among ", list.size(), " children of '", parent, "' (gap or overflow)");
                continue;
            }
            if (byPos[static_cast<size_t>(pos)] >= 0)
                problems.Add("notes ", byPos[static_cast<size_t>(pos)], " and ", idx, " share position ", pos,
                             " under '", parent, "'");
            byPos[static_cast<size_t>(pos)] = idx;
        }
        // Walk visits children in list order, so they must be sorted by position before it runs.
        // The recursive indexes compared at the end depend on that order.
        std::sort(list.begin(), list.end(), [&](int a, int b) {
            return notes[static_cast<size_t>(a)].nPos < notes[static_cast<size_t>(b)].nPos;
        });
        // Each list here has at least one child, so a missing entry, read as 0, is always a
        // mismatch.
        auto cc = doc.m_mapChildCount.find(DocTreeCache::HashID(parent));
        const int stored = cc == doc.m_mapChildCount.end() ? 0 : cc->second;
        if (stored != static_cast<int>(list.size()))
            problems.Add("child count of '", parent, "' is ", stored, ", expected ", list.size());
    }
    // The opposite direction: a non-zero count whose hash matches no parent in children is stale.
    // A stored 0 is accepted as equal to having no entry.
    for (const auto& [hash, stored] : doc.m_mapChildCount) {
        if (stored == 0)
            continue;
        bool known = false;
        for (const auto& [parent, list] : children)
            if (DocTreeCache::HashID(parent) == hash) {
                known = true;
                break;
            }
        if (!known)
            problems.Add("child count ", stored, " stored for a note without children (hash ", hash, ")");
    }

    std::vector<int> visits(static_cast<size_t>(count), 0);
    std::vector<int> order;
    Walk(doc, children, visits, order, problems);
    for (int i = 0; i < count; ++i)
        if (visits[static_cast<size_t>(i)] == 0)
            problems.Add("note ", i, " ('", notes[static_cast<size_t>(i)].strTitle,
                         "') is not reachable from the top level");

    // The size checks complement the lookups below: those show that each note is found, these
    // reveal leftover entries for notes that are gone.
    if (doc.m_mapId2Idx.size() != static_cast<size_t>(count))
        problems.Add("ID map holds ", doc.m_mapId2Idx.size(), " entries for ", count, " notes");
    if (doc.m_mapPidSib2Id.size() != static_cast<size_t>(count))
        problems.Add("position map holds ", doc.m_mapPidSib2Id.size(), " entries for ", count, " notes");
    for (int i = 0; i < count; ++i) {
        const NoteNode& n = notes[static_cast<size_t>(i)];
        if (doc.GetIdxFromID(n.strID) != i)
            problems.Add("ID map gives ", doc.GetIdxFromID(n.strID), " for note ", i, " ('", n.strTitle, "')");
        auto ps = doc.m_mapPidSib2Id.find(PidSibKey(n.strParentID, n.nPos));
        if (ps == doc.m_mapPidSib2Id.end() || ps->second != DocTreeCache::HashID(n.strID))
            problems.Add("position map lacks note ", i, " ('", n.strTitle, "') at ('", n.strParentID, "', ", n.nPos,
                         ")");
    }

    if (checkCaches) {
        // Inverts the walk order: recOf maps a note index to its recursive index, -1 if the walk
        // never reached it. Just the pairs present in the caches are compared, so an empty or
        // partly filled cache passes.
        std::vector<int> recOf(static_cast<size_t>(count), -1);
        for (size_t r = 0; r < order.size(); ++r)
            recOf[static_cast<size_t>(order[r])] = static_cast<int>(r);
        for (const auto& [idx, rec] : doc.m_mapIdx2Rec)
            if (idx < 0 || idx >= count || recOf[static_cast<size_t>(idx)] != rec)
                problems.Add("cache says note ", idx, " has recursive index ", rec, ", expected ",
                             (idx >= 0 && idx < count) ? recOf[static_cast<size_t>(idx)] : -1);
        for (const auto& [rec, idx] : doc.m_mapRec2Idx)
            if (rec < 0 || rec >= static_cast<int>(order.size()) || order[static_cast<size_t>(rec)] != idx)
                problems.Add("cache says recursive index ", rec, " is note ", idx);
    }
    return problems.Text();
}

::testing::AssertionResult TreeIsValid(const NoteDocument& doc, bool checkCaches)
{
    const std::string problems = CheckTreeInvariant(doc, checkCaches);
    if (problems.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "tree invariant broken:\n" << problems << "tree:\n" << DocToOutline(doc);
}
