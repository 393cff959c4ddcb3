// End-to-end tests of the document routes and the tree and note reading
// routes: the real ZtSyncServer binary on a free port with a settings folder
// of its own, driven by an independent client (Python's ssl and http.client,
// tests/SyncServer/e2e_docs_client.py) over documents built by the library.
#include "FilePath.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "RestSession.h"
#include "ServerFormats.h"
#include "formats/FormatIOBase.h"
#include "net/RSA_Key.h"
#include "net/xSSLSocket.h"
#include "support/DocResultNames.h"
#include "support/DocRouteTestEnv.h"
#include "support/NetTestPeer.h"
#include "support/ServerHomeTest.h"
#include "support/ServerProcess.h"
#include "support/StreamTestUtil.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const char kAdminPassword[] = "e2e-docs-admin";
const int kStartMs = 60000;
const int kStopMs = 5000;

// Writes the manifest the client checks against: every document file with
// its password, title and notes (IDs, parents, clone-of IDs, times, the text
// as the HTML carries it, attachments with their bytes in hexadecimal).
void WriteManifest(const std::string& path, const std::vector<std::string>& files,
                   const std::vector<StoredFormat>& formats, const NoteDocument& doc)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("documents");
    w.StartArray();
    for (size_t i = 0; i < files.size(); ++i) {
        w.StartObject();
        w.Key("path");
        w.String(files[i].c_str());
        w.Key("ext");
        w.String(formats[i].ext);
        w.Key("password");
        w.String(formats[i].password);
        w.Key("title");
        w.String(doc.m_strTitle.c_str());
        w.Key("notes");
        w.StartArray();
        for (const NoteNode& note : doc.GetNodeList()) {
            w.StartObject();
            w.Key("id");
            w.String(note.strID.c_str());
            w.Key("pid");
            w.String(note.strParentID.c_str());
            w.Key("cloneof");
            w.String(note.strCloneOfID.c_str());
            w.Key("title");
            w.String(note.strTitle.c_str());
            w.Key("modified");
            w.Int64(note.nDateModified);
            w.Key("text_html");
            w.String(note.strTitle == "B" ? "hello &lt;world&gt; &amp; more" : "");
            w.Key("attachments");
            w.StartArray();
            if (note.pData != nullptr) {
                for (const AttInfo& att : note.pData->lstAttachments) {
                    w.StartObject();
                    w.Key("title");
                    w.String(att.strTitle.c_str());
                    w.Key("code");
                    w.String(att.strCode.c_str());
                    w.Key("hex");
                    w.String(ToHex(att.strData).c_str());
                    w.EndObject();
                }
            }
            w.EndArray();
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    ASSERT_TRUE(TempDir::WriteFile(path, buffer.GetString()));
}

class ServerDocsE2E : public ServerHomeTest
{
protected:
    void SetUp() override { PrepareHome(kAdminPassword); }

    // Builds the fixture document once per stored format into the scratch
    // folder (each format at least three times, so every upload form meets
    // every format) and writes the manifest; its path.
    std::string BuildDocuments()
    {
        NoteDocument doc;
        BuildRouteFixtureDoc(doc);
        std::vector<std::string> files;
        std::vector<StoredFormat> formats;
        for (int round = 0; round < 3; ++round) {
            for (const StoredFormat& format : StoredFormats()) {
                const std::string path = m_objFiles.File("doc" + std::to_string(files.size()) + format.ext);
                RecursiveTreeWalker walker;
                walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
                EXPECT_SAVE_OK(doc.Save(path.c_str(), walker, false, 0, nullptr, format.password, 0, 0, false));
                files.push_back(path);
                formats.push_back(format);
            }
        }
        const std::string manifest = m_objFiles.File("manifest.json");
        WriteManifest(manifest, files, formats, doc);
        return manifest;
    }

    TempDir m_objFiles;
};

TEST_F(ServerDocsE2E, DocumentAndReadingRoutesOverTls)
{
    const std::string manifest = BuildDocuments();
    ServerProcess server;
    ASSERT_TRUE(server.Start(m_objHome.path(), {"--port", Port(), "--log_screen", "5"}));
    ASSERT_TRUE(server.WaitReady(kStartMs)) << server.Output();

    const std::string out = nettest::RunE2EClient("e2e_docs_client.py", {"docs", Port(), kAdminPassword, manifest});
    if (getenv("ZT_E2E_VERBOSE"))
        printf("%s\n", out.c_str());

    server.Signal(SIGINT);
    EXPECT_EQ(server.Wait(kStopMs), 0) << server.Output();
    // Even at debug level: no document password, note text or title.
    const std::string log = server.Output();
    EXPECT_NE(log.find("POST /document/tree"), std::string::npos);
    for (const char* secret : {"route-pass", "hello", "Route title", "a.bin"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    // Nothing is left in the upload folder.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m_objHome.path() + "/.tarvolix/sync/temp"))
        left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty());
}

}  // namespace
