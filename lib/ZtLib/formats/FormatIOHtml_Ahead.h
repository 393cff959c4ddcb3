// The notes of a whole-document native HTML save made on helper threads:
// for each note its title line, property comments and block (attachments
// and contents, reused or serialised and kept as the save would), exactly
// as WriteNote makes them, each thread with a plain native writer of its
// own, since serialising keeps scratch in the writer. The same threads
// first resolve the save's walk over the tree; then each makes chunks of
// notes in walk order and puts them together, while the saving thread
// writes the chunks before (FormatIO_HTML::WriteNotesInChunks).
//
// Only notes whose making touches nothing but the note itself are made by
// helpers: no clone (its content and its clone comment depend on other
// notes and on the save's clone decisions), no custom icon (a picture of
// the document's list), no picture without encoded bytes (encoded from its
// pixels). The saving thread makes those first, in walk order, before any
// helper makes a note.
//
// Thread-safety: Start, Put and Finish on the saving thread; MakeOne, Take,
// IsMade and Peek from any crew thread, for distinct notes. A helper making
// a note changes that note (repair, link order, kept block) and nothing
// else; meanwhile no other thread may touch the note.
#pragma once

#include "WorkCrew.h"
#include "formats/FormatIOHtml.h"

#include <atomic>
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
    // Finish, then ends the helpers.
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
    // The helpers, for the save's walk over the tree and for making and
    // putting together the notes; null when Start did not start them.
    WorkCrew* GetCrew() const { return m_pCrew.get(); }
    // Whether a helper may make the note: making it touches nothing but
    // the note itself.
    static bool CanMake(const NoteNode& note);
    // The calls below after a successful Start; for distinct indexes they
    // may run on several threads at once.
    // Makes the note at index with the writer of crew member member (the
    // one calling); false when it is not one to make. Throws
    // std::bad_alloc when memory runs out.
    bool MakeOne(int member, int index);
    // Whether the note at index is made and not yet taken.
    bool IsMade(int index) const;
    // Moves the made note at index into out; false when there is none.
    bool Take(int index, tNote& out);
    // Keeps a note the saving thread made, for Take.
    void Put(int index, tNote&& note);
    // Waits for the crew and adds the helpers' counts (notes made, blocks
    // reused and serialised) to the writer's; the destructor does it too.
    void Finish();

    // Documents with fewer notes are saved by the saving thread alone: the
    // threads cost more than the notes. Returns the previous value; a test
    // seam, process-wide.
    static int SetMinNotes(int notes);

private:
    // Makes note index with helper's writer; false when it is not one to
    // make. Running out of memory throws, as on the saving thread.
    bool Make(FormatIO_HTML& helper, int member, size_t index);

    FormatIO_HTML* m_pWriter = nullptr;
    NoteDocument* m_pDoc = nullptr;
    std::unique_ptr<WorkCrew> m_pCrew;
    // One writer per crew member, each with its own walker copy.
    std::vector<std::unique_ptr<FormatIO_HTML>> m_vecWriters;
    std::vector<RecursiveTreeWalker> m_vecWalkers;
    std::vector<tNote> m_vecNotes;  // by node index
    std::vector<char> m_vecMade;    // by node index: 1 when made
    std::atomic<int> m_nMadeAhead{0};
    bool m_bStarted = false;
};
