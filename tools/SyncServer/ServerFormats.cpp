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
    // Saving as FORMAT_HTML_GENERIC is the HTML export; the export class reads
    // like FormatIO_HTML.
    factory.Register(FORMAT_HTML_GENERIC, FormatIO_HTMLExport::Create);
    factory.Register(FORMAT_HTML, FormatIO_HTML::Create);
    factory.Register(FORMAT_HTML_ENC, FormatIO_EncHTML::Create);
    factory.Register(FORMAT_HTML_ZLIB, FormatIO_ZlibHTML::Create);
    factory.Register(FORMAT_SQLITE, FormatIO_Sqlite::Create);
    factory.Register(FORMAT_SQLITE_ENC, FormatIO_SqliteEnc::Create);
    // One commit per change: a kept journal saves its unlink and the folder
    // sync each time; closing a document deletes it.
    FormatIO_Sqlite::SetKeepJournalWhileOpen(true);
    // Every note's HTML hash is rendered by the HTML writer.
    InstallNoteHtmlRenderer();
    return 6;
}
