// The first FormatIO_HTML objects of a process constructed on several
// threads at once (as the server's handler threads do) fill the shared
// tag-name table once and all read correctly. This file holds no other test,
// so the construction below is the first of the process.
#include "formats/FormatIOHtml.h"

#include "NoteDocument.h"
#include "NoteNode.h"
#include "support/ThreadTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

TEST(HtmlReaderThreads, FirstConstructionsOnManyThreadsShareOneTable)
{
    const std::string html =
        "<HTML><HEAD><meta name=\"generator\" content=\"Tarvolix Plus 4.8.5\"></HEAD><BODY>"
        "<DL><DT>a<DD><b>x</b><UL><LI>y</UL><DL><DT>b</DL></DL></BODY></HTML>";
    TestGate gate;
    std::mutex loadLock;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            gate.Wait();
            for (int round = 0; round < 20; ++round) {
                FormatIO_HTML reader;
                // Loads are serialised, as the server does under its lock (the
                // ID generator is not shared safely); constructions are not.
                std::lock_guard<std::mutex> guard(loadLock);
                NoteDocument doc;
                if (reader.LoadFromString(html, doc) != LOAD_OK || doc.GetNodeCount() != 2)
                    return;
                const RichText& rt = doc.GetNodeByIdx(0).pData->richText;
                if (rt.strText != "x\xE2\x80\xA2y\n" || rt.lstFmt.size() != 6 ||
                    doc.GetNodeByIdx(1).strParentID != doc.GetNodeByIdx(0).strID)
                    return;
            }
            good++;
        });
    }
    gate.Open();
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 8);
    EXPECT_EQ(g_szBullet, "\xE2\x80\xA2");
}
