// Deeply nested documents: a chain of notes each inside the previous one
// loads, writes and reads back in time linear in the note count, without
// recursion on the call stack.
#include "formats/FormatIOHtml.h"

#include "../../bench/DeepChainDoc.h"

#include "DocumentIterator.h"
#include "FileFormatFactory.h"
#include "NoteDocument.h"
#include "NoteNode.h"
#include "RecursiveTreeWalker.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int DeepCount()
{
    const char* env = std::getenv("ZT_DEEP_NOTES");
    return env ? std::atoi(env) : 100000;
}

// The round trip repeats the load four times over; the sanitizer build runs
// it at a quarter of the depth, still far beyond what recursion would bear.
int RoundTripCount()
{
#if defined(__SANITIZE_ADDRESS__)
    return DeepCount() / 4;
#else
    return DeepCount();
#endif
}

using DeepChainDoc::ChainHtml;
using DeepChainDoc::Id;
using DeepChainDoc::Title;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Parent chain, positions and the recursive order of a loaded chain; "" when
// they are right, else the first difference.
std::string ChainProblem(NoteDocument& doc, int n, bool nested)
{
    if (doc.GetNodeCount() != n)
        return "note count " + std::to_string(doc.GetNodeCount());
    DocumentIterator it(doc);
    int next = 0;
    for (int i = 0; i < n; ++i) {
        const NoteNode& note = doc.GetNodeByIdx(i);
        const std::string parent = nested && i ? Id(i - 1) : std::string();
        if (note.strID != Id(i) || note.strTitle != Title(i) || note.strParentID != parent ||
            note.nPos != (nested ? 0 : i) || next != i)
            return "note " + std::to_string(i) + " (" + note.strID + ", " + note.strTitle + ")";
        next = it.FindNextNodeIdx(i);
    }
    if (next != -1)
        return "walk goes on after the last note";
    if (it.GetDescendantCount(std::string()) != n)
        return "descendant count";
    if (it.CalcNodeLevel(n - 1) != (nested ? n - 1 : 0))
        return "level of the last note";
    return std::string();
}

TEST(HtmlDeepDocument, FlatChainLoadsAsTheReference)
{
    NoteDocument doc;
    FormatIO_HTML reader;
    ASSERT_EQ(reader.LoadFromString(ChainHtml(1000, false), doc), LOAD_OK);
    EXPECT_EQ(ChainProblem(doc, 1000, false), "");
}

TEST(HtmlDeepDocument, NestedChainLoads)
{
    const int n = DeepCount();
    NoteDocument doc;
    FormatIO_HTML reader;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(reader.LoadFromString(ChainHtml(n, true), doc), LOAD_OK);
    std::fprintf(stderr, "load of %d nested notes: %.3f s\n", n, Seconds(t0));
    EXPECT_EQ(ChainProblem(doc, n, true), "");
}

// Hashes, write through a file (writer levels), read back (index rebuild,
// formatting repair, iterator), write a branch walk and merge below a note
// of another document: linear and without recursion at any depth.
TEST(HtmlDeepDocument, NestedChainWritesReadsBackAndMerges)
{
    const int n = RoundTripCount();
    NoteDocument doc;
    FormatIO_HTML reader;
    ASSERT_EQ(reader.LoadFromString(ChainHtml(n, true), doc), LOAD_OK);
    EXPECT_TRUE(doc.UpdateHashes(false));
    EXPECT_FALSE(doc.GetNodeByIdx(n - 1).strHashHtml.empty());

    FileFormatFactory::Get().Register(FORMAT_HTML, FormatIO_HTML::Create);
    TempDir dir;
    const std::string path = dir.File("deep.ztd");
    RecursiveTreeWalker walker;
    walker.SetOperation(doc, {}, SEL_ALL, -1, false, -1);
    ASSERT_EQ(doc.Save(path.c_str(), walker, false, 0, nullptr, nullptr, 0, 0, false), SAVE_OK);
    NoteDocument back;
    const int loaded = back.Load(path.c_str(), nullptr, 0, true, false, -1);
    FileFormatFactory::Get().Register(FORMAT_HTML, nullptr);
    ASSERT_EQ(loaded, LOAD_OK);
    ASSERT_EQ(ChainProblem(back, n, true), "");
    EXPECT_EQ(back.GetNodeByIdx(n - 1).strHash, doc.GetNodeByIdx(n - 1).strHash);

    std::string again;
    RecursiveTreeWalker walker2;
    walker2.SetOperation(back, {}, SEL_ALL, -1, false, -1);
    FormatIO_HTML writer;
    ASSERT_EQ(writer.SaveToString(again, back, walker2), SAVE_OK);
    EXPECT_EQ(again, TempDir::ReadFile(path));

    // The branch of the top note as its own document: every note, levels
    // relative to the branch.
    RecursiveTreeWalker branch;
    branch.SetOperation(back, {}, SEL_BRANCH, 0, false, -1);
    ASSERT_EQ(branch.GetTotalNoteCount(), n);
    std::string branchHtml;
    ASSERT_EQ(writer.SaveToString(branchHtml, back, branch), SAVE_OK);
    NoteDocument fromBranch;
    FormatIO_HTML branchReader;
    ASSERT_EQ(branchReader.LoadFromString(branchHtml, fromBranch), LOAD_OK);
    ASSERT_EQ(ChainProblem(fromBranch, n, true), "");

    NoteDocument target;
    target.NodeInsert(std::string(), -1, true, true);
    const std::string top = target.GetNodeByIdx(0).strID;
    ASSERT_TRUE(target.Merge(back, top, -1, true));
    ASSERT_EQ(target.GetNodeCount(), n + 1);
    DocumentIterator it(target);
    EXPECT_EQ(it.GetDescendantCount(top), n);
    EXPECT_EQ(it.CalcNodeLevel(target.GetIdxFromID(Id(n - 1))), n);
}

}  // namespace
