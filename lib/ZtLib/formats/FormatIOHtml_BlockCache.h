// The note blocks a native HTML save keeps for the next one. For each note
// the save keeps the HTML of its attachments and of its contents (text,
// formatting, links, pictures, anchors) as it wrote them, with a fingerprint
// of exactly the inputs that produced those bytes. The next save writes a
// kept block again when the note's fingerprint is unchanged and serialises
// the note otherwise. Nothing has to mark a note stale: the model's fields
// are public and written in many places, and whatever changed one of them,
// the fingerprint differs.
//
// The fingerprint is a keyed 64-bit hash whose keys are drawn at random once
// per process, so content a client sends cannot be chosen to collide with
// what a note held before. It is no cryptographic hash, only fast: about one
// 64x64-bit multiply per 16 bytes, in four independent lanes for long
// strings, and one multiply per two fixed-size fields or short-string words
// (a formatting tag costs two), so the many small parts of a note cost
// little more than its text.
//
// The parts of a note block that are cheap or depend on the note's place in
// the tree (title line, property comments, list markup) are not kept; the
// writer makes them on every save.
//
// Thread-safety: a NoteHtmlBlock is immutable once made and shared between
// copies of a note. The hash functions are pure; the keys are made once,
// thread-safely, on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class NoteNode;

// What the native writer produced for one note besides its title line,
// property comments and list markup.
class NoteHtmlBlock
{
public:
    uint64_t nFingerprint = 0;   // NoteBlockFingerprint of the inputs
    std::string strAttachments;  // WriteNodeAttachments' output
    std::string strContents;     // SerializeNoteContents' output
    // The save's repair of tags and pictures and the writer itself left
    // the note as it was before them (the fingerprints before and after were
    // equal). A note with this fingerprint is then one they do not change,
    // so a later save may skip the repair; the repair does not settle every
    // note in one pass, hence the flag.
    bool bSettled = false;
};

// Collects a fingerprint from a sequence of 64-bit words; the same sequence
// gives the same value within one process. Strings count with their length
// word first, so a value never depends on where one string ends and the next
// begins; short ones go in as their own words, long ones as their
// NoteBlockHash. Words are mixed in pairs; Finish mixes in the word count, so
// a sequence and the same sequence with a trailing zero word differ.
class NoteBlockHasher
{
public:
    // Starts from the process keys; context, when given, continues the
    // sequence an earlier hasher finished with (see Finish).
    explicit NoteBlockHasher(uint64_t context = 0);

    void AddU64(uint64_t value)
    {
        if (m_nWords++ & 1)
            Mix(m_nPending, value);
        else
            m_nPending = value;
    }
    void AddBytes(const void* data, size_t len);
    void AddString(const std::string& text) { AddBytes(text.data(), text.size()); }
    uint64_t Finish() const;

private:
    void Mix(uint64_t a, uint64_t b);

    const uint64_t* m_pKeys;
    uint64_t m_nState;
    uint64_t m_nPending = 0;  // the first word of an unfinished pair
    uint64_t m_nWords = 0;
};

// The keyed hash of len bytes; the building block of NoteBlockHasher.
uint64_t NoteBlockHash(const void* data, size_t len);

// The fingerprint of one note block: context (the writer's settings for the
// walk, from NoteBlockHasher), folders (the folders of the document and of
// the file written, which only file links depend on), the attachments of
// attNote and the rich text of textNote (either may be null: that part is
// not written). Every input the writer reads for the two parts takes part,
// so a new input of WriteNodeAttachments or SerializeNoteContents must be
// added here too. False when the block cannot be reused at all: a picture
// without encoded bytes is encoded from its decoded pixels, which take no
// part.
bool NoteBlockFingerprint(uint64_t context, uint64_t folders, const NoteNode* attNote, const NoteNode* textNote,
                          uint64_t& fingerprint);

// Asks the processor to fetch, without waiting, what a later
// NoteBlockFingerprint and block write of the note read: stage 0 the note's
// data record, kept block and ID, stage 1 (once stage 0 has arrived) the
// text, lists and block contents they point to. A walk issues them a few
// notes ahead, so that the notes' scattered parts arrive in parallel
// instead of one cache miss after the other. Changes nothing.
void PrefetchNoteBlockInputs(const NoteNode& note, int stage);
