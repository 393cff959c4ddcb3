/*
 * Checks the answers a controller gives when no user interface is there to ask, and that a derived
 * controller can replace some of them. The shared default object permits overwriting and has no
 * password or template directory to offer. Callers hold a base reference or pointer, so overriding
 * depends on virtual calls.
 */
#include "GuiControllerBase.h"

#include <gtest/gtest.h>

TEST(GuiControllerBase, DefaultAnswersAreNonInteractive)
{
    GuiControllerBase& gui = GuiControllerBase::GetDefault();
    EXPECT_EQ(gui.GetDefaultNoteTitle(), "New note");
    EXPECT_EQ(gui.GetDefaultTOCTitle(), "Table of contents");
    EXPECT_EQ(gui.GetDefaultAttachmentPrefix(), "Attachment");
    EXPECT_EQ(gui.GetTxtFallbackFormat(), 1);
    EXPECT_FALSE(gui.ShowVersionWarning());
    // This call and HandleEvent have no result to compare; they only have to return.
    gui.ShowBackupWarning();
    EXPECT_TRUE(gui.AskFileOverwrite("/tmp/x.html"));
    EXPECT_EQ(gui.ConvertClonesOnSave("/tmp/x.ztd"), -1);
    gui.HandleEvent(15);
    EXPECT_EQ(gui.GetPassword("/tmp/x.zte", true), nullptr);
    EXPECT_EQ(gui.GetPassword("/tmp/x.zte", false), nullptr);
    EXPECT_EQ(gui.GetHtmlFramesTemplateDir(), nullptr);
}

TEST(GuiControllerBase, DefaultIsOneSharedInstance)
{
    EXPECT_EQ(&GuiControllerBase::GetDefault(), &GuiControllerBase::GetDefault());
}

namespace {

class AskingController : public GuiControllerBase
{
public:
    const char* GetPassword(const char*, bool) override { return "secret"; }
    int ConvertClonesOnSave(const char*) override { return 2; }
};

}  // namespace

TEST(GuiControllerBase, DerivedControllerOverridesThroughBasePointer)
{
    AskingController asking;
    GuiControllerBase* gui = &asking;
    EXPECT_STREQ(gui->GetPassword("doc.zte", true), "secret");
    EXPECT_EQ(gui->ConvertClonesOnSave("doc.ztd"), 2);
    // A method that is not overridden still gives the default answer.
    EXPECT_EQ(gui->GetDefaultNoteTitle(), "New note");
}
