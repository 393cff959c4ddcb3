// Small steps shared by the tree-changing operations of NoteDocument
// (insertion, move, delete, merge): renumbering siblings in the
// (parent, position) map, child counts, the dynamic format and the clock.
// Internal to the note model; used by one thread at a time with the
// document they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class FormatIO_DynamicBase;
class NoteDocument;

namespace doc_edit {

// The document's format object when it is dynamic; null otherwise.
FormatIO_DynamicBase* DynamicFormat(NoteDocument& doc);
// Current time in seconds since 1970.
int64_t NowSeconds();
// Number of children recorded for the ID ("" = top level); 0 when none.
int ChildCount(const NoteDocument& doc, const std::string& parentId);
// Adds delta to the recorded child count of the ID (creating it).
void AddChildCount(NoteDocument& doc, const std::string& parentId, int delta);
// Node index of the child of parentId at sibling; -1 without a message.
int ChildAt(const NoteDocument& doc, const std::string& parentId, int sibling);
// Moves the child at (parentId, from) to position to: its map entry and
// nPos. Returns its node index, -1 when there is no child at from.
int MoveChild(NoteDocument& doc, const std::string& parentId, int from, int to);
// Children of parentId at sibling and above move up by one, from the last
// (child count - 1) down, stopping at the first missing position. Each
// moved child is reported to dyn (NODE_POSITION) when dyn is given.
void OpenSlot(NoteDocument& doc, const std::string& parentId, int sibling, FormatIO_DynamicBase* dyn);
// Children of parentId from position first up to last move down by one,
// stopping at the first missing position; reported to dyn like OpenSlot.
void CloseSlot(NoteDocument& doc, const std::string& parentId, int first, int last, FormatIO_DynamicBase* dyn);
// Drops the recursive-index caches when they hold anything; the document
// iterator refills them on demand, which a changed tree needs anyway.
void InvalidateRecCache(NoteDocument& doc);
// A fresh ID no note of doc holds (a repeat is logged with the index the
// new note will get).
std::string FreshId(const NoteDocument& doc);
// The tree part of NoteDocument::NodeRegister for the last note of the
// list (no hook, no keywords): a free ID and a safe parent when
// registerNote, its slot among its siblings, the maps. beforeMove (when
// given) runs just before siblings move to open the slot. Returns whether
// they moved. The list must not be empty.
bool RegisterLastNote(NoteDocument& doc, bool registerNote, const std::function<void()>& beforeMove);
// For tests: the fewest notes of a merge whose batches a dynamic format
// that can takes on a helper thread (2048); returns the old value. Set it
// on one thread with no merge running.
size_t SetAsideMinNotes(size_t notes);

}  // namespace doc_edit
