// Child of the SQLite crash test: loads the document at argv[1] and then,
// for i = 0, 1, 2, ..., writes "gen <i>" as the text of note i % 4 through
// the change hook and saves in place, printing "saved <i>" after each save
// returned. With "keep-journal" as argv[2] the document keeps its journal
// while open, as the server's do. The parent kills it with SIGKILL at some
// moment.
#include "FileFormatFactory.h"
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOHtml.h"
#include "formats/FormatIOSqlite.h"
#include "logger.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    InstallNoteHtmlRenderer();
    xLog_CloseAllTargets();
    FileFormatFactory::Get().Register(FORMAT_SQLITE, FormatIO_Sqlite::Create);
    if (argc > 2 && std::string(argv[2]) == "keep-journal")
        FormatIO_Sqlite::SetKeepJournalWhileOpen(true);
    NoteDocument doc;
    doc.m_bReportProgress = false;
    if (doc.Load(argv[1], nullptr, 0, false, false, -1) != LOAD_OK || doc.GetNodeCount() < 4)
        return 3;
    auto* format = dynamic_cast<FormatIO_Sqlite*>(doc.m_pFormat.get());
    for (long i = 0;; ++i) {
        NoteNode& note = doc.GetNodeByIdx(static_cast<uint64_t>(i % 4));
        const std::string text = "gen " + std::to_string(i);
        note.EnsureDataAllocated();
        note.SetText(text.c_str(), "", "", true);
        if (!format->UpdateNode(note, NODE_TEXT, false, nullptr))
            return 4;
        RecursiveTreeWalker walker;
        walker.SetOperation(&doc, {}, SEL_ALL, -1, false, -1);
        if (doc.Save(argv[1], walker, true, 0, nullptr, nullptr, FORMAT_SQLITE, 0, true) != SAVE_OK)
            return 5;
        std::printf("saved %ld\n", i);
        std::fflush(stdout);
    }
}
