/*
 * Runs its owned actions as one step, forwards to execute and backwards to undo, so that each
 * action reverts the state it left behind.
 */
#include "DocActionMulti.h"

#include "logger.h"

void DocActionMulti::AddSubaction(DocActionBase* action)
{
    if (action != nullptr)
        m_lstSubActions.emplace_back(action);
}

bool DocActionMulti::Exec(bool firstRun)
{
    bool ok = true;
    // Exec stands left of && so that an earlier failure cannot skip it.
    for (auto& action : m_lstSubActions)
        ok = action->Exec(firstRun) && ok;
    return ok;
}

void DocActionMulti::Undo()
{
    for (auto it = m_lstSubActions.rbegin(); it != m_lstSubActions.rend(); ++it)
        (*it)->Undo();
    xLog(LOG_DEBUG, "MultiAction undo done.\n");
}
