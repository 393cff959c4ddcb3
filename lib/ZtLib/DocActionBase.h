// One undoable change of a document: it can run again (redo) and revert
// itself. Actions are owned by the DocActionManager that holds them and are
// used by the one thread that works on their document.
#pragma once

class PixInfo;

class DocActionBase
{
public:
    DocActionBase() = default;
    virtual ~DocActionBase() = default;
    DocActionBase(const DocActionBase&) = delete;
    DocActionBase& operator=(const DocActionBase&) = delete;

    // Runs the change (again); returns false when it could not be applied.
    virtual bool Exec(bool firstRun) = 0;
    // Reverts the change.
    virtual void Undo() = 0;
    // Hands over a picture that the change deletes, so that Undo can restore
    // it; the default keeps nothing.
    virtual void PushPicture(PixInfo& /*picture*/) {}
};
