/*
 * Keeps all steps in one vector split by m_nPos: those below it are done, those from it on can be
 * redone. Undo and redo just move that position and call the action there, while recording a new
 * step first cuts off the redoable part.
 */
#include "DocActionManager.h"

#include "DocActionMulti.h"
#include "logger.h"

DocActionManager::DocActionManager(int limit) : m_nLimit(limit > 0 ? static_cast<size_t>(limit) : 0)
{
}

DocActionManager::~DocActionManager()
{
    Clear();
}

bool DocActionManager::AddAction(DocActionBase* action)
{
    // Owned from the first line, so every early return deletes the action.
    std::unique_ptr<DocActionBase> owned(action);
    if (!owned)
        return false;

    if (m_bMultiAction) {
        // The caller opened a group by adding a DocActionMulti first; an
        // action that cannot join one is dropped rather than leaked.
        auto* group = dynamic_cast<DocActionMulti*>(GetCurrentAction());
        if (group == nullptr) {
            xLog(LOG_WARNING, "Undo: no multi-action open at position %zu of %zu, action dropped\n", m_nPos,
                 m_lstActions.size());
            return false;
        }
        group->AddSubaction(owned.release());
        return true;
    }

    // Leaves m_nPos equal to the list size, so the new step lands exactly at m_nPos.
    ClearRedoList();
    m_lstActions.push_back(std::move(owned));
    m_nPos++;
    // With limit 2 and two done steps, a third makes the size 3; the oldest goes and the position
    // returns to 2. With limit 0 the new action itself is deleted here, yet true is returned.
    if (m_lstActions.size() > m_nLimit) {
        m_lstActions.erase(m_lstActions.begin());
        m_nPos--;
    }
    return true;
}

void DocActionManager::Undo()
{
    if (m_nPos == 0 || m_nPos > m_lstActions.size())
        return;
    m_nPos--;
    m_lstActions[m_nPos]->Undo();
}

void DocActionManager::Redo()
{
    if (m_nPos >= m_lstActions.size())
        return;
    m_lstActions[m_nPos]->Exec(false);
    m_nPos++;
}

void DocActionManager::ClearRedoList()
{
    if (m_lstActions.size() > m_nPos)
        m_lstActions.resize(m_nPos);
}

void DocActionManager::Clear()
{
    m_lstActions.clear();
    m_nPos = 0;
}

DocActionBase* DocActionManager::GetAction(unsigned i) const
{
    return i < m_lstActions.size() ? m_lstActions[i].get() : nullptr;
}

DocActionBase* DocActionManager::GetCurrentAction() const
{
    if (m_nPos == 0 || m_nPos > m_lstActions.size())
        return nullptr;
    return m_lstActions[m_nPos - 1].get();
}
