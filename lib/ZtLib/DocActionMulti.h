// Several undoable actions grouped into one undo step (for example all the
// changes of one paste). Owns its sub-actions. Used by one thread at a time.
#pragma once

#include "DocActionBase.h"

#include <memory>
#include <string>
#include <vector>

class DocActionMulti : public DocActionBase
{
public:
    // Action type code of a multi-action.
    static constexpr int ACTION_MULTI = 6;

    DocActionMulti() = default;
    ~DocActionMulti() override = default;

    // Appends a sub-action and takes ownership; null is ignored.
    void AddSubaction(DocActionBase* action);

    // Runs every sub-action, first to last; false when any of them failed
    // (all are still run).
    bool Exec(bool firstRun) override;
    // Reverts every sub-action, last to first.
    void Undo() override;

    size_t GetSubactionCount() const { return m_lstSubActions.size(); }

    int m_nActionType = ACTION_MULTI;
    std::string m_strText;

private:
    std::vector<std::unique_ptr<DocActionBase>> m_lstSubActions;
};
