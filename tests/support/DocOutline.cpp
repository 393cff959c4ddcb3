// Outline fixtures for note documents.
#include "support/DocOutline.h"

#include "NoteDocument.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <vector>

// Keeps two parallel stacks, the indentations and the IDs of the notes still open, so the top
// entry is the parent of a deeper line. For "A\n  A1\n  A2\nB", A1 is pushed below A, A2 replaces
// A1, and B pops both levels and lands at the top. After a false return doc holds the notes read
// so far without rebuilt indexes, so it must not be used as a tree.
bool BuildDocFromOutline(NoteDocument& doc, const std::string& outline, bool useTitlesAsIds, std::string* error)
{
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    doc.m_lstNodes.clear();
    doc.ClearTreeMaps();
    doc.m_nNodeCount = 0;

    std::vector<size_t> indents;       // indentation of each open level
    std::vector<std::string> parents;  // ID of the note open at each level
    std::map<std::string, int> childCount;
    std::set<std::string> titles;
    std::istringstream in(outline);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos)
            continue;
        std::string title = line.substr(indent);
        // Drops the carriage return of a CRLF outline along with trailing spaces, which would
        // otherwise become part of the title.
        while (!title.empty() && (title.back() == '\r' || title.back() == ' '))
            title.pop_back();
        // Closes the deeper levels, then the sibling at the same level. A line indented by 2 after
        // open levels 0 and 4 closes 4 and becomes a child of the note at 0.
        while (!indents.empty() && indent < indents.back()) {
            indents.pop_back();
            parents.pop_back();
        }
        if (!indents.empty() && indent == indents.back()) {
            indents.pop_back();
            parents.pop_back();
        }
        if (useTitlesAsIds && !titles.insert(title).second)
            return fail("line " + std::to_string(lineNo) + ": repeated title '" + title + "'");

        NoteNode note;
        note.strTitle = title;
        if (useTitlesAsIds)
            note.strID = title;
        else
            NoteDocument::GenerateUniqueNodeID(note.strID);
        note.strParentID = parents.empty() ? std::string() : parents.back();
        // Positions count from 0 under each parent, and the final counters are the child counts
        // stored after the loop: "A\n  A1\n  A2\nB" ends with 2 for the empty top-level ID and 2
        // for A.
        note.nPos = childCount[note.strParentID]++;
        indents.push_back(indent);
        parents.push_back(note.strID);
        doc.m_lstNodes.push_back(std::move(note));
    }
    for (const auto& [id, count] : childCount)
        doc.m_mapChildCount[DocTreeCache::HashID(id)] = count;
    doc.RebuildMap();
    doc.UpdateNodeRec2IdxMap(0);
    return true;
}

namespace {

void AppendBranch(const NoteDocument& doc, const std::map<std::string, std::vector<int>>& children,
                  const std::string& id, int depth, std::vector<bool>& seen, std::string& out)
{
    auto it = children.find(id);
    if (it == children.end())
        return;
    for (int idx : it->second) {
        if (seen[static_cast<size_t>(idx)])
            continue;  // a cycle or a repeated ID: listed once
        seen[static_cast<size_t>(idx)] = true;
        const NoteNode& note = doc.m_lstNodes[static_cast<size_t>(idx)];
        if (!out.empty())
            out += '\n';
        out += std::string(static_cast<size_t>(depth) * 2, ' ') + note.strTitle;
        // The empty ID is also the key of the top-level notes, so descending with it would list
        // those as children of this note.
        if (!note.strID.empty())
            AppendBranch(doc, children, note.strID, depth + 1, seen, out);
    }
}

}  // namespace

std::string DocToOutline(const NoteDocument& doc)
{
    std::map<std::string, std::vector<int>> children;
    for (size_t i = 0; i < doc.m_lstNodes.size(); ++i)
        children[doc.m_lstNodes[i].strParentID].push_back(static_cast<int>(i));
    // The sort is stable, so notes with equal positions stay in node-list order and the text is
    // the same on each call.
    for (auto& [id, list] : children)
        std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
            return doc.m_lstNodes[static_cast<size_t>(a)].nPos < doc.m_lstNodes[static_cast<size_t>(b)].nPos;
        });
    std::vector<bool> seen(doc.m_lstNodes.size(), false);
    std::string out;
    AppendBranch(doc, children, std::string(), 0, seen, out);
    bool header = false;
    // Picks up what the walk did not reach: notes whose parent ID matches no note, or a cycle such
    // as X under Y under X. They are listed flat, in node-list order.
    for (size_t i = 0; i < seen.size(); ++i) {
        if (seen[i])
            continue;
        if (!header) {
            out += out.empty() ? "(unreachable)" : "\n(unreachable)";
            header = true;
        }
        out += "\n" + doc.m_lstNodes[i].strTitle;
    }
    return out;
}

int FindNoteByTitle(const NoteDocument& doc, const std::string& title)
{
    for (size_t i = 0; i < doc.m_lstNodes.size(); ++i)
        if (doc.m_lstNodes[i].strTitle == title)
            return static_cast<int>(i);
    return -1;
}
