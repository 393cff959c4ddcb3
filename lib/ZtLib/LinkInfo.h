// Links over stretches of a note's content and named anchors at single
// positions, with the offset upkeep that keeps them in step with text edits.
// Offsets are content offsets (characters of the text plus one per picture);
// they may come from files and clients, so every end is computed in 64 bits
// and no edit can make an offset overflow.
// Thread-safety: plain values, used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One link: to a URL or to a note of the same document, over a stretch of
// content, or (offset -1) the note-level link of a note's data record.
class LinkInfo
{
public:
    std::string strURL;      // target URL; empty for a link to a note
    std::string strNoteID;   // target note when the link points into the document
    int nOffset = -1;        // first content offset of the stretch; -1 for a note-level link
    int nLength = -1;        // length of the stretch in characters
    bool bRelative = false;  // the URL is not an absolute local path

    // Empty URL and note ID, offset and length -1, relative false.
    void Clear();
    // The URL or the note ID is not empty.
    bool IsValid() const { return !strURL.empty() || !strNoteID.empty(); }
    // The URL is empty and the note ID is not.
    bool IsInternal() const { return strURL.empty() && !strNoteID.empty(); }
    // bRelative = the URL is not an absolute local path URL.
    void RecalcRelative();

    bool operator==(const LinkInfo& other) const;
    // As operator== without the offset.
    bool EqualIgnoreOffset(const LinkInfo& other) const;
};

// Orders links by offset.
struct LinkComparator {
    bool operator()(const LinkInfo& a, const LinkInfo& b) const { return a.nOffset < b.nOffset; }
};

// The links of one rich text in ascending offset order. Append adds at the
// end; callers that append out of order call Sort afterwards.
class LinkInfoList : public std::vector<LinkInfo>
{
public:
    int GetSize() const { return static_cast<int>(size()); }
    // Appends a copy with delta added to its offset.
    void Append(const LinkInfo& link, int delta);
    // Removes the link at index; an index outside the list is logged and ignored.
    void Remove(size_t index);
    void Clear() { clear(); }
    // Sorts by offset; equal offsets keep their order.
    void Sort();

    // Index of the first link holding offset (a zero-length link holds its own
    // offset), or -1.
    int Find(int offset) const;
    // Index of the first link whose offset is not below offset, or -1.
    int FindNext(int offset) const;
    // Some link overlaps or touches [start, start + length) as the rules of
    // the link editor define it.
    bool IsRangeOccupied(int start, int length) const;
    // Same count and equal links (offsets ignored) at every index.
    bool AreLinksEqual(const LinkInfoList& other) const;

    // length characters were inserted at offset. Links after it move; a link
    // that starts at offset moves when moveAtStart, else grows. length < 1
    // changes nothing.
    void OnTxtInsert(int offset, int length, bool moveAtStart);
    // length characters at offset were deleted; length < 1 changes nothing.
    void OnTxtDelete(int offset, int length);
    // [start, end) was replaced by text (UTF-8; null counts as empty).
    void OnTxtReplaced(int start, int end, const char* text);
    // The same for a replacement of newLength content characters (pictures
    // included); a negative length counts as 0.
    void OnTxtReplacedBy(int start, int end, int newLength);
    // A new link is about to occupy [start, start + length); existing links
    // give that stretch up (a link around it is split, its first part is
    // appended at the end without sorting).
    void OnLinkCreated(int start, int length);

    void Dump() const {}
};

// One named anchor at a content offset.
class AnchorInfo
{
public:
    std::string strName;
    int nOffset = -1;

    bool operator==(const AnchorInfo& other) const { return nOffset == other.nOffset && strName == other.strName; }
    bool operator<(const AnchorInfo& other) const { return nOffset < other.nOffset; }
};

// The anchors of one rich text in ascending offset order.
class AnchorInfoList : public std::vector<AnchorInfo>
{
public:
    void Push(const AnchorInfo& anchor) { push_back(anchor); }
    // Appends a copy with delta added to its offset.
    void Append(const AnchorInfo& anchor, int delta);
    // Appends copies of all of other's anchors, unchanged.
    void Append(const AnchorInfoList& other);
    // Appends a copy and sorts.
    void Insert(const AnchorInfo& anchor);
    // Removes the anchor at index; an index outside the list is logged and ignored.
    void Remove(int index);
    void Clear() { clear(); }
    // Sorts by offset; equal offsets keep their order.
    void Sort();

    // Index of the anchor at offset, or -1.
    int FindAtOffset(int offset) const;
    // From the first anchor, the number before the first one whose offset is
    // not below offset.
    int PicsBeforeOffset(int offset) const;
    // From the first anchor, the number before the first one whose offset is
    // not in [start, end).
    int PicsInsideRange(int start, int end) const;

    bool operator!=(const AnchorInfoList& other) const;

    // Anchors at or after offset move on by length (length < 1: nothing).
    void OnTxtInsert(int offset, int length);
    // Anchors in [offset, offset + length) are removed, later ones move back
    // by length (length < 1: nothing).
    void OnTxtDelete(int offset, int length);

    void Dump() const {}
    void AssertValid(int) const {}
};
