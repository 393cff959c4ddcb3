#include "ServerFormats.h"

#include "FileFormatFactory.h"

int RegisterDocumentFormats()
{
    // The format classes register here as they are added to the server:
    //   factory.Register(7, FormatIO_HTML::Create);
    //   factory.Register(2, FormatIO_HTML::Create);
    //   factory.Register(3, FormatIO_EncHTML::Create);
    //   factory.Register(23, FormatIO_ZlibHTML::Create);
    //   factory.Register(15, FormatIO_Sqlite::Create);
    //   factory.Register(16, FormatIO_SqliteEnc::Create);
    FileFormatFactory& factory = FileFormatFactory::Get();
    (void)factory;
    return 0;
}
