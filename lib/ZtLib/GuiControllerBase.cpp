#include "GuiControllerBase.h"

std::string GuiControllerBase::GetDefaultNoteTitle()
{
    return "New note";
}

std::string GuiControllerBase::GetDefaultTOCTitle()
{
    return "Table of contents";
}

std::string GuiControllerBase::GetDefaultAttachmentPrefix()
{
    return "Attachment";
}

int GuiControllerBase::GetTxtFallbackFormat()
{
    return 1;
}

bool GuiControllerBase::ShowVersionWarning()
{
    return false;
}

void GuiControllerBase::ShowBackupWarning()
{
}

bool GuiControllerBase::AskFileOverwrite(const char* /*path*/)
{
    return true;
}

int GuiControllerBase::ConvertClonesOnSave(const char* /*path*/)
{
    return -1;
}

void GuiControllerBase::HandleEvent(int /*code*/)
{
}

const char* GuiControllerBase::GetPassword(const char* /*path*/, bool /*forSave*/)
{
    return nullptr;
}

const char* GuiControllerBase::GetHtmlFramesTemplateDir()
{
    return nullptr;
}

GuiControllerBase& GuiControllerBase::GetDefault()
{
    // Leaked on purpose: documents in static storage (the server's open
    // documents list) may still use it while other statics are destroyed.
    static GuiControllerBase* s_pDefault = new GuiControllerBase();
    return *s_pDefault;
}
