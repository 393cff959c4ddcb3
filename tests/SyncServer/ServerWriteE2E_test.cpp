// End-to-end tests of the note writing routes: the real ZtSyncServer binary
// on a free port, driven over TLS by an independent client (Python's ssl and
// http.client, tests/SyncServer/e2e_write_client.py); the stored files are
// then read back by the library.
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "RestSession.h"
#include "ServerFormats.h"
#include "formats/FormatIOBase.h"
#include "net/RSA_Key.h"
#include "net/xSSLSocket.h"
#include "support/DocOutline.h"
#include "support/DocResultNames.h"
#include "support/DocRouteTestEnv.h"
#include "support/NetTestPeer.h"
#include "support/ServerHomeTest.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const char kAdminPassword[] = "e2e-write-admin";
const char kMarker[] = "init-text-";
const int kWriters = 8;
const int kRounds = 20;
const int kStartMs = 60000;
const int kStopMs = 10000;

class ServerWriteE2E : public ServerHomeTest
{
protected:
    void SetUp() override { PrepareHome(kAdminPassword); }

    // A root with one note per writer, each holding the marker text, saved in
    // each of the formats; the manifest's path.
    std::string BuildDocuments(const std::vector<StoredFormat>& formats)
    {
        std::string outline = "Root";
        for (int w = 0; w < kWriters; ++w)
            outline += "\n  W" + std::to_string(w);
        EXPECT_TRUE(BuildDocFromOutline(m_doc, outline, false));
        for (int w = 0; w < kWriters; ++w) {
            NoteNode& note = m_doc.GetNodeByIdx(FindNoteByTitle(m_doc, "W" + std::to_string(w)));
            note.SetText((kMarker + std::to_string(w)).c_str(), nullptr, nullptr, true);
        }
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> out(buffer);
        out.StartObject();
        out.Key("documents");
        out.StartArray();
        for (size_t i = 0; i < formats.size(); ++i) {
            const std::string path = m_objFiles.File("w" + std::to_string(i) + formats[i].ext);
            RecursiveTreeWalker walker;
            walker.SetOperation(m_doc, {}, SEL_ALL, -1, false, -1);
            EXPECT_SAVE_OK(m_doc.Save(path.c_str(), walker, false, 0, nullptr, formats[i].password, 0, 0, false));
            out.StartObject();
            out.Key("path");
            out.String(path.c_str());
            out.Key("ext");
            out.String(formats[i].ext);
            out.Key("password");
            out.String(formats[i].password);
            out.Key("marker");
            out.String(kMarker);
            out.Key("notes");
            out.StartArray();
            for (int w = 0; w < kWriters; ++w)
                out.String(WriterNote(w).c_str());
            out.EndArray();
            out.EndObject();
        }
        out.EndArray();
        out.EndObject();
        const std::string manifest = m_objFiles.File("manifest.json");
        EXPECT_TRUE(TempDir::WriteFile(manifest, buffer.GetString()));
        return manifest;
    }

    std::string WriterNote(int w) const
    {
        return m_doc.GetNodeByIdx(FindNoteByTitle(m_doc, "W" + std::to_string(w))).strID;
    }

    // The names of the data folder's files that end in "-journal", one per line.
    std::string JournalsInDataFolder() const
    {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(m_objHome.path() + "/.tarvolix/sync")) {
            const std::string name = entry.path().filename().string();
            if (name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0)
                names += name + "\n";
        }
        return names;
    }

    // The server's stored file of the format (one document per format).
    std::string StoredFile(const std::string& ext) const
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_objHome.path() + "/.tarvolix/sync"))
            if (entry.is_regular_file() && entry.path().extension() == ext)
                return entry.path().string();
        return std::string();
    }

    TempDir m_objFiles;
    NoteDocument m_doc;
};

TEST_F(ServerWriteE2E, EightClientsWritingTheirOwnNotesAtOnceAllLandInTheFile)
{
    std::vector<StoredFormat> formats;
    for (const StoredFormat& f : StoredFormats())
        if (std::string(f.ext) != ".ztz")
            formats.push_back(f);
    const std::string manifest = BuildDocuments(formats);
    ServerProcess server;
    ASSERT_TRUE(server.Start(m_objHome.path(), {"--port", Port(), "--log_screen", "4"}));
    ASSERT_TRUE(server.WaitReady(kStartMs)) << server.Output();
    nettest::RunE2EClient("e2e_write_client.py", {"concurrent", Port(), kAdminPassword, manifest,
                                                  std::to_string(kWriters), std::to_string(kRounds)});
    server.Signal(SIGINT);
    EXPECT_EQ(server.Wait(kStopMs), 0) << server.Output();
    // Open documents keep their journal; the stopped server closed them all.
    EXPECT_EQ(JournalsInDataFolder(), "");

    for (const StoredFormat& format : formats) {
        SCOPED_TRACE(format.ext);
        const std::string path = StoredFile(format.ext);
        ASSERT_FALSE(path.empty());
        DocFields stored = SnapshotFile(path, format.password);
        ASSERT_EQ(stored.size(), static_cast<size_t>(kWriters + 2));  // the notes and the document entry
        for (int w = 0; w < kWriters; ++w) {
            NoteFields& note = stored[WriterNote(w)];
            EXPECT_EQ(note["text"], "writer-" + std::to_string(w) + "-round-" + std::to_string(kRounds - 2));
            std::string atts;
            for (int k = 1; k < kRounds; k += 2) {
                const std::string tag = std::to_string(w) + "-" + std::to_string(k);
                const std::string data = "payload " + std::to_string(w) + " " + std::to_string(k);
                atts += "w" + tag + "|h" + std::to_string(k) + "|c" + tag + "|" + std::to_string(data.size()) + "|" +
                        data + ";";
            }
            EXPECT_EQ(note["attachments"], atts) << "writer " << w;
        }
    }
    // No note text in the log at the info level.
    EXPECT_EQ(server.Output().find("writer-"), std::string::npos);
}

TEST_F(ServerWriteE2E, AServerKilledDuringWritesToSqliteRestartsOnAnIntactFileHoldingEveryAnsweredWrite)
{
    const std::vector<StoredFormat> formats = {{".ztdb", ""}};
    const std::string manifest = BuildDocuments(formats);
    ServerProcess server;
    ASSERT_TRUE(server.Start(m_objHome.path(), {"--port", Port(), "--log_screen", "4"}));
    ASSERT_TRUE(server.WaitReady(kStartMs)) << server.Output();
    const std::string answered = m_objFiles.File("answered.txt");
    nettest::RunE2EClient("e2e_write_client.py",
                          {"stream", Port(), kAdminPassword, manifest, answered, std::to_string(server.Pid())});
    server.Wait(kStopMs);  // killed
    // The killed server held the document open: its journal is there (a
    // zeroed one, or a hot one of the write in progress), and the start-up
    // cleanup keeps it.
    EXPECT_NE(JournalsInDataFolder(), "");

    // The restarted server opens the file (rolling a hot journal back) and
    // serves its tree; stopped, it has closed the document and its journal.
    ServerProcess again;
    ASSERT_TRUE(again.Start(m_objHome.path(), {"--port", Port(), "--log_screen", "4"}));
    ASSERT_TRUE(again.WaitReady(kStartMs)) << again.Output();
    EXPECT_NE(JournalsInDataFolder(), "");
    nettest::RunE2EClient("e2e_write_client.py", {"reopen", Port(), kAdminPassword, manifest});
    again.Signal(SIGINT);
    EXPECT_EQ(again.Wait(kStopMs), 0) << again.Output();
    EXPECT_EQ(JournalsInDataFolder(), "");

    const std::string path = StoredFile(".ztdb");
    ASSERT_FALSE(path.empty());
    int status = -1;
    const std::string check = nettest::RunCommand(
        {ZT_PYTHON, "-c",
         "import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute('PRAGMA integrity_check').fetchone()[0])",
         path},
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(check.substr(0, 2), "ok") << check;

    const std::string list = TempDir::ReadFile(answered);
    DocFields stored = SnapshotFile(path, "");
    const std::string atts = stored[WriterNote(0)]["attachments"];
    int count = 0;
    size_t start = 0;
    while (start < list.size()) {
        const size_t end = list.find('\n', start);
        const std::string k = list.substr(start, end - start);
        start = end == std::string::npos ? list.size() : end + 1;
        if (k.empty())
            continue;
        count++;
        EXPECT_NE(atts.find("s" + k + "|h|k" + k + "|"), std::string::npos) << "answered write " << k << " lost";
    }
    EXPECT_GE(count, 20);
}

}  // namespace
