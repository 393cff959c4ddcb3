// Checks that a note document's tree and its indexes agree, for tests to
// call after every change:
// - the note count equals the vector's size; IDs are non-empty and unique;
// - every parent ID names an existing note; no parent chain forms a cycle;
// - the children of every parent carry the positions 0..n-1, each once;
// - every note is reachable exactly once from the top level;
// - the ID map, the (parent, position) map and the child counts match;
// - (checkCaches) the recursive-index caches hold only correct pairs.
#pragma once

#include <gtest/gtest.h>

#include <string>

class NoteDocument;

// "" when the document is consistent; otherwise one readable line per
// problem found (at most a few dozen).
std::string CheckTreeInvariant(const NoteDocument& doc, bool checkCaches = true);

// For EXPECT_TRUE(TreeIsValid(doc)): the failure message lists the problems
// and the tree as an outline.
::testing::AssertionResult TreeIsValid(const NoteDocument& doc, bool checkCaches = true);
