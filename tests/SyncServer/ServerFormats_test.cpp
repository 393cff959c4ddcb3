/*
 * Checks that RegisterDocumentFormats makes FileFormatFactory able to create a format object for
 * each of six ids, and that the object reports the expected format: id 2 gives the same class as
 * 7, so it reports 7, not 2.
 */
#include "ServerFormats.h"

#include "FileFormatFactory.h"
#include "formats/FormatIOBase.h"

#include <gtest/gtest.h>

#include <memory>

TEST(ServerFormats, RegistersTheHtmlFamilyAndBothSqliteFormatsUnderTheirIds)
{
    EXPECT_EQ(RegisterDocumentFormats(), 6);
    const struct {
        int id;
        int format;                                                      // what the created object reports
    } cases[] = {{7, 7}, {2, 7}, {3, 3}, {23, 23}, {15, 15}, {16, 16}};  // the HTML class reports 7 for both
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(FileFormatFactory::Get().IsRegistered(c.id));
        std::unique_ptr<FormatIO_Base> fmt(FileFormatFactory::Get().CreateFileFormat(c.id));
        ASSERT_NE(fmt, nullptr);
        EXPECT_EQ(fmt->GetFormat(), c.format);
    }
}
