#include "ServerFormats.h"

#include "FileFormatFactory.h"
#include "formats/FormatIOEncHtml.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOZlibHtml.h"

int RegisterDocumentFormats()
{
    // In the server's order; the SQLite formats (15, 16) join when they exist.
    FileFormatFactory& factory = FileFormatFactory::Get();
    factory.Register(7, FormatIO_HTML::Create);
    factory.Register(2, FormatIO_HTML::Create);
    factory.Register(3, FormatIO_EncHTML::Create);
    factory.Register(23, FormatIO_ZlibHTML::Create);
    return 4;
}
