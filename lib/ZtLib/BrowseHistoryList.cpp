/*
 * Keeps the history as two stacks around one current id, each with its newest entry at the back of
 * its vector. A step pops one stack and pushes the current id onto the other, while a push starts
 * a new branch and so discards the forward stack. Deleting or renaming a note is applied to both
 * stacks and the current id.
 */
#include "BrowseHistoryList.h"

#include <algorithm>

void BrowseHistoryList::Push(const char* id)
{
    if (id == nullptr || *id == '\0' || m_strCurrent == id)
        return;
    if (!m_strCurrent.empty()) {
        m_lstBack.push_back(m_strCurrent);
        // Trimming here is enough: steps only move entries between the lists, and this call
        // empties the forward list, so both together never exceed the limit.
        if (m_lstBack.size() > kMaxBackEntries)
            m_lstBack.erase(m_lstBack.begin());
    }
    m_strCurrent = id;
    m_lstForward.clear();
}

std::string BrowseHistoryList::Step(std::vector<std::string>& from, std::vector<std::string>& to)
{
    if (from.empty())
        return std::string();
    // With back [A, B] and current C, a step back returns B and leaves back [A], forward [C].
    std::string target = std::move(from.back());
    from.pop_back();
    to.push_back(m_strCurrent);
    m_strCurrent = target;
    return target;
}

std::string BrowseHistoryList::MovePrev()
{
    return Step(m_lstBack, m_lstForward);
}

std::string BrowseHistoryList::MoveNext()
{
    return Step(m_lstForward, m_lstBack);
}

std::string BrowseHistoryList::Move(int steps, bool back)
{
    std::string last;
    for (int i = 0; i < steps; i++) {
        last = back ? MovePrev() : MoveNext();
        // Steps already taken stand: asking for 5 with two entries available moves two and still
        // returns "".
        if (last.empty())
            break;
    }
    return last;
}

void BrowseHistoryList::Remove(const char* id)
{
    if (id == nullptr || *id == '\0')
        return;
    // Copied first, because id may point into one of the strings erased or overwritten below.
    const std::string target(id);
    std::erase(m_lstBack, target);
    std::erase(m_lstForward, target);
    if (m_strCurrent != target)
        return;
    // The current note is gone: show its predecessor without recording the
    // deleted note anywhere.
    if (!m_lstBack.empty()) {
        m_strCurrent = std::move(m_lstBack.back());
        m_lstBack.pop_back();
    } else if (!m_lstForward.empty()) {
        m_strCurrent = std::move(m_lstForward.back());
        m_lstForward.pop_back();
    }
}

void BrowseHistoryList::Replace(const char* oldId, const char* newId)
{
    if (oldId == nullptr || newId == nullptr || *oldId == '\0' || *newId == '\0')
        return;
    const std::string from(oldId);
    auto rename = [&](std::string& entry) {
        if (entry == from)
            entry = newId;
    };
    std::for_each(m_lstBack.begin(), m_lstBack.end(), rename);
    std::for_each(m_lstForward.begin(), m_lstForward.end(), rename);
    rename(m_strCurrent);
}

void BrowseHistoryList::Clear()
{
    m_lstBack.clear();
    m_lstForward.clear();
    m_strCurrent.clear();
}
