// One note of a note document (NoteNode) and the records it owns: the lazily
// allocated data record (NoteNodeData) with the rich text, task, note-level
// link, attachments (AttInfo), custom properties (CustomProperty), source
// language and keywords. The small always-present part holds IDs, title,
// hashes, dates, icon, colours, view state and flag bits.
// Thread-safety: plain values, used by one thread at a time (the server
// serialises document access under its lock).
#pragma once

#include "FmtInfo.h"
#include "LinkInfo.h"
#include "RichText.h"
#include "Task.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DocActionBase;
class FormatIO_Base;
class NoteHtmlBlock;

// A name/value pair; used per document and per note.
struct CustomProperty {
    std::string strName;
    std::string strValue;

    CustomProperty() = default;
    CustomProperty(std::string name, std::string value) : strName(std::move(name)), strValue(std::move(value)) {}
    bool operator==(const CustomProperty& other) const = default;
};

// One note attachment.
class AttInfo
{
public:
    AttInfo() = default;
    AttInfo(const AttInfo& other);
    AttInfo(AttInfo&& other) noexcept = default;
    // Copies every field; self-assignment does nothing. When memory for the
    // data copy cannot be obtained the failure is logged and the data stays
    // as it was, the other fields are still copied.
    AttInfo& operator=(const AttInfo& other);
    AttInfo& operator=(AttInfo&& other) noexcept = default;
    ~AttInfo() = default;

    // With both codes non-empty: equal codes. Otherwise title, hash, size and
    // code all equal. Data, target and nAux never take part.
    bool operator==(const AttInfo& other) const;
    bool operator!=(const AttInfo& other) const { return !(*this == other); }

    std::string strTitle;   // file name ("att_title")
    std::string strData;    // the bytes; may stay empty when loaded without data
    std::string strHash;    // digest as the formats store it
    std::string strCode;    // identifying code ("att_code")
    std::string strTarget;  // "att_target"
    int64_t nAux = 0;       // carried with copies, otherwise unused
    int32_t nSize = 0;      // size of the data in bytes ("att_size")
};

// The data record of a note, owned by exactly one note.
class NoteNodeData
{
public:
    Task task;
    RichText richText;
    LinkInfo link;                              // the note-level link (offset -1)
    std::vector<AttInfo> lstAttachments;        // display order
    std::vector<CustomProperty> lstProperties;  // stored order
    std::string strSourceLanguage;              // "syntax_highlight"
    std::string strKeywords;                    // tags separated by ";"
};

class NoteNode
{
public:
    // An empty note: no data record, position -1, icon type -2, default
    // colours, all flags clear.
    NoteNode();
    // Deep copy: every field equals the source's, the data record is copied;
    // the kept HTML block is shared.
    NoteNode(const NoteNode& other);
    // Strings, the data record and the kept HTML block are taken over; the
    // source is left with empty strings, no record and no block.
    NoteNode(NoteNode&& other) noexcept;
    NoteNode& operator=(const NoteNode& other);
    NoteNode& operator=(NoteNode&& other) noexcept;
    ~NoteNode();

    // Frees the loaded content but keeps the record: rich text cleared and
    // attachments removed (task, link, properties, language and keywords
    // stay). Unless keepView, selection and scroll become 0; the two view
    // state values always become 0.
    void Clear(bool keepView);

    // Without a record: true when bHasAttachments is clear. With one: rich
    // text empty, no attachments flag, no attachments, no properties, and
    // (unless ignoreTask) no enabled task.
    bool IsEmpty(bool ignoreTask = false) const;

    // Null makes the title empty.
    void SetTitle(const char* title);
    // Allocate the record when missing; the argument must not be null.
    void SetKeywords(const char* keywords);
    void SetSourceLanguage(const char* name);

    void SetSelStart(unsigned value) { nSelStart = value; }
    void SetSelEnd(unsigned value) { nSelEnd = value; }
    void SetScrollPos(unsigned value) { nScrollPos = value; }
    void ClearSel() { nSelStart = nSelEnd = 0; }

    bool HasAttachments() const { return bHasAttachments; }
    bool IsClone() const { return !strCloneOfID.empty(); }

    // Allocates an empty data record when there is none.
    void EnsureDataAllocated();

    // Copies content and appearance (icon, the data record deeply or its
    // absence, hashes, selection, scroll, finished, attachments, read-only,
    // template, clone-of ID, custom colours and font). Keeps ID, parent,
    // title, dates, position, view state, expanded and marked.
    void CopyData(const NoteNode& other);
    // Copies dates, title, selection, scroll, expanded, marked and view
    // state, then CopyData. Everything but ID, parent and position.
    void CopyState(const NoteNode& other);

    // Repairs loaded formatting and pictures: drops line-spacing tags of
    // value 100, unpaired begin and end tags, and pictures at an invalid or
    // not increasing offset (a dynamic format is told of each picture first).
    // Every repair is logged. format may be null. Nothing without a record.
    void FixFormatting(FormatIO_Base* format);
    // Whether FixFormatting would leave the note as it is (true without a
    // record). Reads only; false also where it cannot tell cheaply.
    bool IsFormattingSettled() const;

    // --- text editing hooks ---
    // Each keeps links, anchors, pictures and formatting tags of the rich
    // text in step with one edit given in content offsets (characters plus
    // one per picture). All three allocate the data record when missing;
    // format and undo may be null.

    // length characters were inserted at offset. With insertText (and
    // length > 0) text, which must not be null then, is put into the text
    // first; otherwise the caller has changed the text already.
    void OnTxtInsert(int offset, int length, const char* text, bool keepBulletEnds, bool insertText);
    // The content [start, end) was replaced by text (null counts as empty);
    // the caller has changed the text. Pictures inside the stretch are
    // removed (a dynamic format is told first); a picture at end stays.
    void OnTxtReplaced(int start, int end, const char* text, FormatIO_Base* format);
    // length (at least 1) characters at offset were deleted; fmtLength is
    // the count handed to the formatting upkeep. Deleted pictures go to undo
    // first, then a dynamic format is told.
    void OnTxtDelete(int offset, int fmtLength, int length, FormatIO_Base* format, DocActionBase* undo);

    // ===== hashes and HTML rendering (h-html3) =====
    // hash = SHA-1 of data's bytes as 40 lowercase hexadecimal digits (the
    // digest of zero bytes for an empty string).
    static void CalcDataHash(const std::string& data, std::string& hash);
    // Sets the text (null: empty; formatting and the other lists stay) and
    // the hashes: a given non-empty hash is stored as it is; otherwise, with
    // calcHashes, the text hash and the hash of the HTML rendering are
    // computed; otherwise the old value stays.
    void SetText(const char* text, const char* hash, const char* hashHtml, bool calcHashes);
    // Recomputes both hashes; a note without formatting, links and pictures
    // gets its text hash as HTML hash.
    void RecalcHashes();
    // Deletes length (at least 1) characters of content at offset, telling
    // undo and a dynamic format of each picture first, then recomputes both
    // hashes. The second argument is not used; format and undo may be null.
    void DeleteTxt(int offset, int unused, int length, FormatIO_Base* format, DocActionBase* undo);
    // ===== end hashes and HTML rendering (h-html3) =====

    std::string strID;
    std::string strParentID;
    std::string strCloneOfID;
    std::string strTitle;
    std::string strHash;      // SHA-1 of the text, 40 lowercase hex digits, or empty
    std::string strHashHtml;  // SHA-1 of the HTML rendering, or empty
    std::string strIconInfo;  // custom icon number (-3), icon file (-1) or built-in icon name
    std::string strCustomFont;
    GdkColor colorText;
    GdkColor colorBkg;
    GdkColor colorNoteBkg;
    std::unique_ptr<NoteNodeData> pData;  // null until allocated
    // What the last native HTML save wrote for this note, with the
    // fingerprint of its inputs (formats/FormatIOHtml_BlockCache.h); null
    // until saved. Only that writer reads and sets it; it checks the
    // fingerprint, so no change of the note has to reset it.
    std::shared_ptr<const NoteHtmlBlock> pHtmlBlock;
    int64_t nDateCreated;
    int64_t nDateModified;
    int32_t nPos;       // sibling position, -1 for a new note
    int32_t nIconType;  // -3 custom picture, -2 none, -1 icon file, >= 0 built-in
    uint32_t nViewState1;
    uint32_t nViewState2;
    uint32_t nSelStart;
    uint32_t nSelEnd;
    uint32_t nScrollPos;

    // Flag bits (first byte, then second byte).
    uint16_t bHasAttachments : 1;
    uint16_t bFinished : 1;
    uint16_t bExpanded : 1;
    uint16_t bMarked : 1;
    uint16_t bReadOnly : 1;
    uint16_t bTemplate : 1;
    uint16_t bUseCustomTxtColor : 1;
    uint16_t bUseCustomBkgColor : 1;
    uint16_t bUseCustomFont : 1;
    uint16_t bUseCustomNoteBkgColor : 1;

private:
    void CopyScalars(const NoteNode& other);
    void FixFormattingTags();
    // The same repair by removing tags one at a time; for lists with type codes below 1.
    void FixFormattingTagsSlow();
    void FixPictures(FormatIO_Base* format);
};

// Titles are document content: log lines name a note by its ID, and this
// adds its title at trace level only.
void LogNoteTitle(const NoteNode& note);
