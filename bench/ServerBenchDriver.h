// What the benches that drive the real ZtSyncServer share: the server binary
// of the build tree the bench runs from, its scratch folder, writing a file,
// the document formats and saving a whole document with the library, the
// plain note document the write benches send notes of, and running the
// Python driver before the scratch folder goes.
// Header-only; used by one thread.
#pragma once

#include "FileFormatFactory.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "SqliteBenchDoc.h"
#include "formats/FormatIOBase.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOSqlite.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace ServerBenchDriver {

// <build>/tools/SyncServer/ZtSyncServer for a bench at <build>/bench/NAME;
// empty (the reason printed) when the program's own path cannot be read.
inline std::string ServerBinary()
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        std::perror("readlink");
        return std::string();
    }
    self[n] = '\0';
    std::string build(self);
    build = build.substr(0, build.rfind('/'));  // <build>/bench
    build = build.substr(0, build.rfind('/'));  // <build>
    return build + "/tools/SyncServer/ZtSyncServer";
}

// The native HTML and the SQLite format, for the library's Load and Save.
inline void RegisterFormats()
{
    FileFormatFactory::Get().Register(2, FormatIO_HTML::Create);
    FileFormatFactory::Get().Register(FORMAT_SQLITE, FormatIO_Sqlite::Create);
}

using SqliteBenchDoc::MakeFolder;

// ServerBinary, RegisterFormats and MakeFolder(folderPattern); false (the
// reason printed) when the binary's path or the folder is not there.
inline bool Prepare(const char* folderPattern, std::string& server, std::string& folder)
{
    server = ServerBinary();
    RegisterFormats();
    folder = server.empty() ? std::string() : MakeFolder(folderPattern);
    return !folder.empty();
}

// bytes written to a new file at path; false (the reason printed) on failure.
inline bool WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f == nullptr || std::fclose(f) != 0 || !ok) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

// Every note of doc saved to path in the format of its extension, no password.
inline bool SaveWhole(NoteDocument& doc, const std::string& path)
{
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    return doc.Save(path.c_str(), walker, false, 0, nullptr, "", 0, 0, false) == SAVE_OK;
}

// Adds `notes` top-level notes titled "note <i>", each `phrases` times 12
// words of plain text that starts with "bench-text-<i> " (the drivers mark
// their writes there).
inline void FillPlainNotes(NoteDocument& doc, int notes, int phrases = 20)
{
    for (int i = 0; i < notes; ++i) {
        doc.NodeInsert("", -1, true, false);
        NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(doc.GetNodeCount() - 1));
        note.SetTitle(("note " + std::to_string(i)).c_str());
        std::string text = "bench-text-" + std::to_string(i) + " ";
        for (int k = 0; k < phrases; ++k)
            text += "some words of the note body that make it look like a real note; ";
        note.SetText(text.c_str(), nullptr, nullptr, true);
    }
}

// Such a document saved to path in the format of its extension: 10,000
// notes of 20 phrases make a .ztd of about 15.7 MB, of 26 phrases (312
// words) about 19.7 MB.
inline bool SavePlainNotes(const std::string& path, int notes, int phrases = 20)
{
    NoteDocument doc;
    FillPlainNotes(doc, notes, phrases);
    return SaveWhole(doc, path);
}

// Runs the driver script (bench/lib/NAME) with the arguments, removes the
// scratch folder, and returns the driver's exit status (1 when it did not
// run to its end).
inline int RunDriver(const char* script, const std::string& args, const std::string& folder)
{
    const std::string command = std::string(ZT_PYTHON) + " '" + ZT_SOURCE_DIR + "/bench/lib/" + script + "' " + args;
    const int status = std::system(command.c_str());
    std::system(("rm -rf '" + folder + "'").c_str());
    return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : 1;
}

}  // namespace ServerBenchDriver
