// The containers behind the document's own Load and Save: the factory picks
// them by extension, the password reaches the encrypted one, and a load of
// either gives the same document as the plain native file.
#include "FileFormatFactory.h"
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOEncHtml.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOZlibHtml.h"
#include "support/ContainerTestUtil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ContainerDocTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileFormatFactory& factory = FileFormatFactory::Get();
        factory.Register(FORMAT_HTML, FormatIO_HTML::Create);
        factory.Register(FORMAT_HTML_ENC, FormatIO_EncHTML::Create);
        factory.Register(FORMAT_HTML_ZLIB, FormatIO_ZlibHTML::Create);
        BuildContainerDoc(m_doc);
    }

    int SaveAs(const std::string& path, const char* password)
    {
        RecursiveTreeWalker walker;
        walker.SetOperation(m_doc, {}, SEL_ALL, -1, false, -1);
        return m_doc.Save(path.c_str(), walker, false, 0, nullptr, password, 0, 0, true);
    }

    TempDir m_dir;
    NoteDocument m_doc;
};

TEST_F(ContainerDocTest, EveryContainerSavesAndLoadsThroughTheDocument)
{
    for (const char* name : {"doc.ztd", "doc.ztz", "doc.zte"}) {
        SCOPED_TRACE(name);
        const std::string path = m_dir.File(name);
        ASSERT_EQ(SaveAs(path, "doc password"), SAVE_OK);
        NoteDocument back;
        ASSERT_EQ(back.Load(path.c_str(), "doc password", 0, false, false, -1), LOAD_OK);
        EXPECT_EQ(DocSummary(back), DocSummary(m_doc));
        // Saving again over the loaded file works while the document holds it.
        RecursiveTreeWalker walker;
        walker.SetOperation(back, {}, SEL_ALL, -1, false, -1);
        EXPECT_EQ(back.Save(path.c_str(), walker, true, 0, nullptr, "doc password", 0, 0, true), SAVE_OK);
        NoteDocument again;
        ASSERT_EQ(again.Load(path.c_str(), "doc password", 0, false, false, -1), LOAD_OK);
        EXPECT_EQ(DocSummary(again), DocSummary(m_doc));
    }
}

TEST_F(ContainerDocTest, EncryptedDocumentRefusesAWrongPassword)
{
    const std::string path = m_dir.File("doc.zte");
    ASSERT_EQ(SaveAs(path, "right one"), SAVE_OK);
    NoteDocument back;
    EXPECT_EQ(back.Load(path.c_str(), "wrong one", 0, false, false, -1), LOAD_BAD_PASSWORD);
    EXPECT_EQ(back.GetNodeCount(), 0);
}

}  // namespace
