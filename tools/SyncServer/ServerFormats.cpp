#include "ServerFormats.h"

#include "FileFormatFactory.h"
#include "formats/FormatIOEncHtml.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOHtmlExport.h"
#include "formats/FormatIOSqlite.h"
#include "formats/FormatIOSqliteEnc.h"
#include "formats/FormatIOZlibHtml.h"

int RegisterDocumentFormats()
{
    // In the server's order.
    FileFormatFactory& factory = FileFormatFactory::Get();
    // Saving as 7 is the HTML export; the export class reads like FormatIO_HTML.
    factory.Register(7, FormatIO_HTMLExport::Create);
    factory.Register(2, FormatIO_HTML::Create);
    factory.Register(3, FormatIO_EncHTML::Create);
    factory.Register(23, FormatIO_ZlibHTML::Create);
    factory.Register(FORMAT_SQLITE, FormatIO_Sqlite::Create);
    factory.Register(FORMAT_SQLITE_ENC, FormatIO_SqliteEnc::Create);
    return 6;
}
