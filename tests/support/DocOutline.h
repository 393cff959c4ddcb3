// Builds a note document from an indented text outline and renders a
// document's tree back as one, so tree tests can state fixtures and results
// as text:
//     "A\n  A1\n  A2\nB"
// Each line is one note; its indentation (spaces, any consistent width)
// gives its depth. By default the line's text is both the title and the ID,
// so tests can look notes up by name; pass useTitlesAsIds = false for real
// 22-character IDs. Blank lines are ignored.
#pragma once

#include <string>

class NoteDocument;

// Replaces doc's notes with the outline's, then fills every tree index
// (child counts, ID and position maps, recursive caches). A line indented
// deeper than the line before is its child. Returns false (and leaves a
// message in *error when given) for a repeated title with useTitlesAsIds.
bool BuildDocFromOutline(NoteDocument& doc, const std::string& outline, bool useTitlesAsIds = true,
                         std::string* error = nullptr);

// The tree as an outline (two spaces per level, titles, children by
// position, "\n" between lines), computed from the notes' parent IDs and
// positions alone, not from the indexes. Notes not reachable from the top
// level are listed after a line "(unreachable)".
std::string DocToOutline(const NoteDocument& doc);

// Node index of the first note with that title; -1.
int FindNoteByTitle(const NoteDocument& doc, const std::string& title);
