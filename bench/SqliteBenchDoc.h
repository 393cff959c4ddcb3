// What the SQLite document benches share: the scratch folder, the fixture
// document made by tests/formats/sqlite_fixture.py with Python's sqlite3, and
// the best-of-three open and full fetch through our format object.
// Header-only; any thread, one document per call.
#pragma once

#include "NoteDocument.h"
#include "formats/FormatIOSqlite.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace SqliteBenchDoc {

inline double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A new folder from the mkdtemp template (ending in "XXXXXX"); empty, with
// the reason printed, when it cannot be made.
inline std::string MakeFolder(const char* pattern)
{
    std::string folder = pattern;
    if (!mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return std::string();
    }
    return folder;
}

// The shell command that writes a current-format document of `notes` notes
// to path.
inline std::string FixtureCommand(int notes, const std::string& path)
{
    return std::string(ZT_PYTHON) + " '" + ZT_SOURCE_DIR + "/tests/formats/sqlite_fixture.py' current " +
           std::to_string(notes) + " '" + path + "'";
}

// Best open and full-fetch times of three runs and the note count; false,
// printed, when the load fails.
inline bool MeasureLoad(const std::string& path, int format, const char* password, double& open, double& fetch,
                        int& notes)
{
    open = fetch = 1e9;
    for (int run = 0; run < 3; ++run) {
        NoteDocument doc;
        doc.m_bReportProgress = false;
        const auto t0 = std::chrono::steady_clock::now();
        const int result = doc.Load(path.c_str(), password, format, false, false, -1);
        const double s0 = Seconds(t0);
        if (result != LOAD_OK) {
            std::printf("load of %s failed: %d\n", path.c_str(), result);
            return false;
        }
        auto* f = dynamic_cast<FormatIO_Sqlite*>(doc.m_pFormat.get());
        const auto t1 = std::chrono::steady_clock::now();
        for (NoteNode& note : doc.GetNodeList())
            f->FetchNodeInfo(note, NODE_ALL);
        fetch = std::min(fetch, Seconds(t1));
        open = std::min(open, s0);
        notes = doc.GetNodeCount();
    }
    return true;
}

}  // namespace SqliteBenchDoc
