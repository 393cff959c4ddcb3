// Common main for every test program: GoogleTest after the start-up the
// programs do (the HTML writer renders every note's HTML hash).
#include "formats/FormatIOHtml.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    InstallNoteHtmlRenderer();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
