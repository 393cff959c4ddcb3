// A SQLite document load on arbitrary bytes: the input is written to a
// temporary .ztdb and loaded as an uploaded file would be. Whatever comes,
// the load ends with a documented result; a loaded document has a sound
// tree (every note reached once by a walk, no parent cycle) and every note's
// contents fetch with pictures inside the note. A loaded document is then
// written back through the change hooks, saved in place and saved to a new
// file, which loads again with the same number of notes.
#include "NoteDocument.h"
#include "RecursiveTreeWalker.h"
#include "formats/FormatIOSqlite.h"
#include "logger.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        abort();
}

const std::string& TempPath()
{
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_sqlite_XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        unlink(name);
        return std::string(name) + ".ztdb";
    }();
    return path;
}

void RemoveFiles(const std::string& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        unlink((path + suffix).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = TempPath();
    RemoveFiles(path);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    std::fclose(f);
    if (!written)
        return 0;
    const std::string copy = path + ".copy.ztdb";
    RemoveFiles(copy);
    bool saved = false;
    int notes = 0;
    {
        NoteDocument doc;
        FormatIO_Sqlite format;
        format.m_bProgress = false;
        FormatIO_Base::_bEnableSharing = false;
        const int rc = format.Load(path.c_str(), doc, -1);
        Check(rc == LOAD_OK || rc == LOAD_ABORTED || rc == LOAD_UNSUPPORTED_FORMAT || rc == LOAD_PARSE_ERROR ||
              rc == LOAD_LOCKED || rc == LOAD_FAILED || rc == LOAD_UPGRADE_FAILED);
        if (rc == LOAD_OK) {
            RecursiveTreeWalker walker;
            walker.SetOperation(&doc, {}, SEL_ALL, -1, false, -1);
            int walked = 0;
            while (walker.GetNextNode() >= 0 && walked <= doc.GetNodeCount())
                ++walked;
            Check(walked == doc.GetNodeCount());
            int fetched = 0;
            for (NoteNode& note : doc.GetNodeList()) {
                if (++fetched > 64)
                    break;
                format.FetchNodeInfo(note, NODE_ALL);
                if (note.pData) {
                    RichText& rt = note.pData->richText;
                    const int total = rt.GetTotalLength();
                    for (const PixInfo& p : rt.lstPictures)
                        Check(p.nOffset >= 0 && p.nOffset <= total);
                    if (!note.pData->lstAttachments.empty())
                        format.FetchNodeAtt(note, 0);
                }
                format.UpdateNode(note, NODE_ALL, false, nullptr);
            }
            RecursiveTreeWalker all;
            all.SetOperation(&doc, {}, SEL_ALL, -1, false, -1);
            format.Save(path.c_str(), all);
            RecursiveTreeWalker again;
            again.SetOperation(&doc, {}, SEL_ALL, -1, false, -1);
            notes = doc.GetNodeCount();
            saved = format.Save(copy.c_str(), again) == SAVE_OK;
        }
    }
    // Read back once the format, which holds the copy in an exclusive
    // transaction, is gone.
    if (saved) {
        NoteDocument reread;
        FormatIO_Sqlite reader;
        reader.m_bProgress = false;
        Check(reader.Load(copy.c_str(), reread, -1) == LOAD_OK);
        Check(reread.GetNodeCount() == notes);
    }
    RemoveFiles(copy);
    RemoveFiles(path);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    xLog_CloseAllTargets();
    return 0;
}
