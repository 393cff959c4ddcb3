// A document's bounded undo list: the actions done so far, oldest first, and
// a position that separates what can be undone from what can be redone. While
// multi-action mode is on, new actions join the current DocActionMulti
// instead of becoming steps of their own. Owns its actions; used by one thread
// at a time, like the document that owns it.
#pragma once

#include "DocActionBase.h"

#include <cstddef>
#include <memory>
#include <vector>

class DocActionMulti;

class DocActionManager
{
public:
    // An empty list keeping at most `limit` actions (a negative limit counts
    // as 0: nothing is kept).
    explicit DocActionManager(int limit);
    virtual ~DocActionManager();
    DocActionManager(const DocActionManager&) = delete;
    DocActionManager& operator=(const DocActionManager&) = delete;

    // Takes ownership of action and records it as the newest step (dropping
    // the redo list and, beyond the limit, the oldest step). In multi-action
    // mode the action joins the current step instead; when there is no
    // current step or it is not a DocActionMulti, the action is deleted, a
    // warning logged and false returned. Null is ignored (false).
    bool AddAction(DocActionBase* action);

    // Reverts the newest done step; does nothing when there is none.
    void Undo();
    // Runs the next undone step again; does nothing at the end of the list.
    void Redo();

    bool CanUndo() const { return !m_lstActions.empty() && m_nPos > 0; }
    bool CanRedo() const { return m_nPos < m_lstActions.size(); }

    // Deletes every step that could be redone.
    void ClearRedoList();
    // Deletes all steps.
    void Clear();

    // The step at index i; null when i is outside the list.
    DocActionBase* GetAction(unsigned i) const;
    // The newest done step; null when nothing is done.
    DocActionBase* GetCurrentAction() const;

    // Switches multi-action mode on or off.
    void MarkMultiAction(bool on) { m_bMultiAction = on; }
    bool IsMultiAction() const { return m_bMultiAction; }

    size_t GetSize() const { return m_lstActions.size(); }
    size_t GetPos() const { return m_nPos; }

private:
    std::vector<std::unique_ptr<DocActionBase>> m_lstActions;  // oldest first
    size_t m_nPos = 0;                                         // number of done steps
    size_t m_nLimit;
    bool m_bMultiAction = false;
};
