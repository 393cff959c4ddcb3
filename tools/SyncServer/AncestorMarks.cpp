#include "AncestorMarks.h"

#include <cassert>
#include <cstddef>

namespace {

int ParentOf(const std::vector<int>& parents, int v)
{
    const int p = parents[static_cast<size_t>(v)];
    return p >= 0 && static_cast<size_t>(p) < parents.size() ? p : -1;
}

}  // namespace

AncestorMarks::AncestorMarks(const std::vector<int>& parents)
    : m_rep(parents.size(), -1),
      m_onCycle(parents.size(), 0),
      m_marked(parents.size(), 0),
      m_in(parents.size(), -1),
      m_out(parents.size(), -1),
      m_tree(parents.size() + 1, 0)
{
    FindCycles(parents);
    NumberForest(parents);
}

// Every node is entered once: each walk stops at the first node an earlier
// walk (or this one) has entered, so the whole pass is linear.
void AncestorMarks::FindCycles(const std::vector<int>& parents)
{
    const int n = static_cast<int>(parents.size());
    enum : uint8_t { kNew, kOnPath, kDone };
    std::vector<uint8_t> state(parents.size(), kNew);
    std::vector<int> path;
    for (int start = 0; start < n; ++start) {
        if (state[static_cast<size_t>(start)] != kNew)
            continue;
        path.clear();
        int v = start;
        while (v >= 0 && state[static_cast<size_t>(v)] == kNew) {
            state[static_cast<size_t>(v)] = kOnPath;
            path.push_back(v);
            v = ParentOf(parents, v);
        }
        if (v >= 0 && state[static_cast<size_t>(v)] == kOnPath) {
            // The walk came back to a node of its own path: from there to
            // the end of the path is a cycle.
            for (size_t k = path.size(); k-- > 0;) {
                m_rep[static_cast<size_t>(path[k])] = v;
                m_onCycle[static_cast<size_t>(path[k])] = 1;
                if (path[k] == v)
                    break;
            }
        }
        for (int p : path) {
            state[static_cast<size_t>(p)] = kDone;
            if (m_rep[static_cast<size_t>(p)] < 0)
                m_rep[static_cast<size_t>(p)] = p;
        }
    }
}

// With each cycle standing as one node the parent links form a forest; its
// depth-first numbering gives every subtree one range of numbers.
void AncestorMarks::NumberForest(const std::vector<int>& parents)
{
    const size_t n = parents.size();
    // Forest parent of each representative; a cycle is a root.
    std::vector<int> forestParent(n, -1);
    std::vector<int> childCount(n + 1, 0);
    for (size_t v = 0; v < n; ++v) {
        if (m_rep[v] != static_cast<int>(v) || m_onCycle[v])
            continue;
        const int p = ParentOf(parents, static_cast<int>(v));
        if (p >= 0) {
            forestParent[v] = m_rep[static_cast<size_t>(p)];
            childCount[static_cast<size_t>(forestParent[v]) + 1]++;
        }
    }
    // Children lists, packed: the children of r are children[first[r] ..
    // first[r + 1]).
    std::vector<int>& first = childCount;
    for (size_t r = 0; r < n; ++r)
        first[r + 1] += first[r];
    std::vector<int> children(static_cast<size_t>(first[n]));
    std::vector<int> fill(first.begin(), first.end() - 1);
    for (size_t v = 0; v < n; ++v)
        if (forestParent[v] >= 0)
            children[static_cast<size_t>(fill[static_cast<size_t>(forestParent[v])]++)] = static_cast<int>(v);

    int next = 0;
    std::vector<std::pair<int, int>> stack;  // (node, index of its next child)
    for (size_t root = 0; root < n; ++root) {
        if (m_rep[root] != static_cast<int>(root) || forestParent[root] >= 0)
            continue;
        m_in[root] = next++;
        stack.push_back({static_cast<int>(root), first[root]});
        while (!stack.empty()) {
            auto& [node, child] = stack.back();
            if (child < first[static_cast<size_t>(node) + 1]) {
                const int c = children[static_cast<size_t>(child++)];
                m_in[static_cast<size_t>(c)] = next++;
                stack.push_back({c, first[static_cast<size_t>(c)]});
            } else {
                m_out[static_cast<size_t>(node)] = next - 1;
                stack.pop_back();
            }
        }
    }
    for (size_t v = 0; v < n; ++v)
        assert(m_in[static_cast<size_t>(m_rep[v])] >= 0);
}

void AncestorMarks::Add(int pos, int delta)
{
    for (size_t i = static_cast<size_t>(pos) + 1; i < m_tree.size(); i += i & (~i + 1))
        m_tree[i] += delta;
}

int AncestorMarks::PrefixSum(int pos) const
{
    int sum = 0;
    for (size_t i = static_cast<size_t>(pos) + 1; i > 0; i -= i & (~i + 1))
        sum += m_tree[i];
    return sum;
}

void AncestorMarks::Mark(int v)
{
    if (v < 0 || static_cast<size_t>(v) >= m_rep.size() || m_marked[static_cast<size_t>(v)])
        return;
    m_marked[static_cast<size_t>(v)] = 1;
    const size_t r = static_cast<size_t>(m_rep[static_cast<size_t>(v)]);
    Add(m_in[r], 1);
    Add(m_out[r] + 1, -1);
}

bool AncestorMarks::ChainMarked(int v) const
{
    if (v < 0 || static_cast<size_t>(v) >= m_rep.size())
        return false;
    return PrefixSum(m_in[static_cast<size_t>(m_rep[static_cast<size_t>(v)])]) > 0;
}
