// The encrypted SQLite document (.ztde, FORMAT_SQLITE_ENC): the SQLite
// document with every page encrypted under a key derived from the document
// password (see SqlitePageCodec and platform/SqliteCodecVfs).
// Thread-safety: as FormatIO_Sqlite, one thread at a time.
#pragma once

#include "formats/FormatIOSqlite.h"

class FormatIO_SqliteEnc : public FormatIO_Sqlite
{
public:
    // A new object, owned by the caller (the creator registered for FORMAT_SQLITE_ENC).
    static FormatIO_Base* Create();

    FormatIO_SqliteEnc() = default;
    // Wipes the password.
    ~FormatIO_SqliteEnc() override;

    // An empty password gives LOAD_BAD_PASSWORD without touching the file;
    // a wrong one gives LOAD_BAD_PASSWORD and nothing is written.
    int Load(const char* path, NoteDocument& doc, int arg) override;
    int GetFormat() override { return FORMAT_SQLITE_ENC; }
    bool IsEncrypted() override { return true; }
    // Stores the password for the following Load or Save (never null).
    void SetPassword(const char* password) override;
    // Re-keys the open database with a new password (one transaction, the
    // long-running one committed first and begun again) and stores it.
    // False when the rekey failed (the wrapper has then closed the database).
    bool ChangePassword(const char* password);
};
