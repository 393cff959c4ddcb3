// Answers "is this note, or any note on its chain of parents, marked?" for a
// set of marked notes that only grows, in O(log n) per mark and per question
// after an O(n) set-up, whatever shape the parent links have. The document
// comparison asks it once per note to keep a change from being reported
// again for the descendants of a note already reported; a plain walk up the
// parents would cost O(depth) per note (quadratic on a deep chain) and never
// end on a parent cycle that a client sends.
// A parent cycle counts like one note: marking any note on it marks the
// whole cycle (a walk that went round it would meet the mark), and the notes
// hanging below the cycle see that mark too.
// Thread-safety: plain values, used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

class AncestorMarks
{
public:
    // parents[i] is the node index of node i's parent; a value outside
    // 0 .. size-1 means none.
    explicit AncestorMarks(const std::vector<int>& parents);

    // Marks node v (an index outside the nodes does nothing).
    void Mark(int v);
    // True when node v or a node on its parent chain (every node of a cycle
    // the chain runs into) is marked; false for an index outside the nodes.
    bool ChainMarked(int v) const;

private:
    void FindCycles(const std::vector<int>& parents);
    void NumberForest(const std::vector<int>& parents);
    void Add(int pos, int delta);
    int PrefixSum(int pos) const;

    // The node that stands for v in the forest: the first node found of the
    // cycle v lies on, else v itself.
    std::vector<int> m_rep;
    std::vector<uint8_t> m_onCycle;
    std::vector<uint8_t> m_marked;
    // Depth-first numbers of the forest nodes: a subtree is [m_in, m_out].
    std::vector<int> m_in;
    std::vector<int> m_out;
    // Fenwick tree over the depth-first numbers: marking a node adds 1 over
    // its subtree's range, so a prefix sum counts the marked chain nodes.
    std::vector<int> m_tree;
};
