// The notes of a whole-document native HTML save made ahead on helper
// threads: for each note its title line, property comments and block
// (attachments and contents, reused or serialised and kept as the save
// would), exactly as WriteNote makes them, each thread with a plain native
// writer of its own, since serialising keeps scratch in the writer. The
// same threads also resolve the save's walk over the tree before, and put
// the written chunks together after (FormatIO_HTML::WriteNotesInChunks), so
// that the saving thread mostly writes.
//
// Only notes whose making touches nothing but the note itself are made
// ahead: no clone (its content and its clone comment depend on other notes
// and on the save's clone decisions), no custom icon (a picture of the
// document's list), no picture without encoded bytes (encoded from its
// pixels). The saving thread makes the others, in walk order, as before.
//
// Thread-safety: made and read by the saving thread; while MakeNotes runs
// the helpers change the notes they make (repair, link order, kept block)
// and nothing else.
#pragma once

#include "WorkCrew.h"
#include "formats/FormatIOHtml.h"

#include <memory>
#include <string>
#include <vector>

class NoteDocument;
class RecursiveTreeWalker;

class NoteWriteAhead
{
public:
    using tNote = FormatIO_HTML::tMadeNote;

    NoteWriteAhead() = default;
    // Ends the helpers.
    ~NoteWriteAhead();
    NoteWriteAhead(const NoteWriteAhead&) = delete;
    NoteWriteAhead& operator=(const NoteWriteAhead&) = delete;

    // Starts the helpers for writer's save of doc when the save is one it
    // can take: a whole-document native walk of an in-memory document by a
    // writer that serialises as FormatIO_HTML does, with at least the
    // threshold's notes and a helper thread to spare. Call after the
    // writer's StartBlockWalk. False: no helpers, every note is made by the
    // saving thread.
    bool Start(FormatIO_HTML& writer, NoteDocument& doc, const RecursiveTreeWalker& walker, bool isExport);
    // The helpers, for the save's walk over the tree and the writing of
    // the made notes; null when Start did not start them.
    WorkCrew* GetCrew() const { return m_pCrew.get(); }
    // Makes the notes on the helpers and this thread and adds the helpers'
    // block counts to the writer's.
    void MakeNotes();
    // Whether the note at index is made and not yet taken. The calls below
    // after MakeNotes only; for distinct indexes they may run on several
    // threads at once.
    bool IsMade(int index) const;
    // The made note at index; null when there is none.
    const tNote* Peek(int index) const;
    // Moves the made note at index into out; false when there is none.
    bool Take(int index, tNote& out);
    // Keeps a note the saving thread made, for Take.
    void Put(int index, tNote&& note);
    // Documents with fewer notes are saved by the saving thread alone: the
    // threads cost more than the notes. Returns the previous value; a test
    // seam, process-wide.
    static int SetMinNotes(int notes);

private:
    // Whether making the note touches other notes or shared pictures.
    static bool CanMake(const NoteNode& note);
    // Makes note index with helper's writer; false when it is not one to
    // make or making it ran out of memory.
    bool Make(FormatIO_HTML& helper, int member, size_t index);

    FormatIO_HTML* m_pWriter = nullptr;
    NoteDocument* m_pDoc = nullptr;
    std::unique_ptr<WorkCrew> m_pCrew;
    // One writer per crew member, each with its own walker copy.
    std::vector<std::unique_ptr<FormatIO_HTML>> m_vecWriters;
    std::vector<RecursiveTreeWalker> m_vecWalkers;
    std::vector<tNote> m_vecNotes;  // by node index
    std::vector<char> m_vecMade;    // by node index: 1 when made
    bool m_bMade = false;           // MakeNotes has run
};
