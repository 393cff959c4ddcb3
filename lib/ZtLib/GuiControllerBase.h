// The callbacks through which the document model and the formats ask a user
// interface for decisions and texts (default titles, passwords, overwrite and
// clone questions, warnings, export events). This base class gives the
// non-interactive default answers, so loads and saves never wait for a person.
// The class has no state: one instance may be used from any thread.
#pragma once

#include <string>

class GuiControllerBase
{
public:
    GuiControllerBase() = default;
    virtual ~GuiControllerBase() = default;

    // Title for a note that has none: "New note".
    virtual std::string GetDefaultNoteTitle();
    // Title of an export's table of contents: "Table of contents".
    virtual std::string GetDefaultTOCTitle();
    // Name prefix for attachments: "Attachment".
    virtual std::string GetDefaultAttachmentPrefix();
    // Format used for plain-text fallbacks: 1.
    virtual int GetTxtFallbackFormat();
    // Whether to open a file written by another program or a newer version:
    // false (the load still succeeds).
    virtual bool ShowVersionWarning();
    // Told that a backup copy failed: does nothing (the failure is logged by
    // the caller).
    virtual void ShowBackupWarning();
    // Whether an existing export file may be replaced: true.
    virtual bool AskFileOverwrite(const char* path);
    // How to store a clone whose original is not saved: negative cancels,
    // 1 makes the clone the original, 2 makes it a standalone note. Default -1.
    virtual int ConvertClonesOnSave(const char* path);
    // Export progress events (15 before a note, 20 after the HTML head):
    // does nothing.
    virtual void HandleEvent(int code);
    // Password for the document at path; null means none was given (a
    // refusal). A returned text stays owned by the controller and must be
    // valid until the caller has copied it. Default null.
    virtual const char* GetPassword(const char* path, bool forSave);
    // Folder of the frames-export templates; null when unknown (default).
    virtual const char* GetHtmlFramesTemplateDir();

    // The process-wide default controller every new document points to.
    // Created on first use and never destroyed, so objects destroyed at exit
    // may still call it.
    static GuiControllerBase& GetDefault();
};
