// The content of one note: UTF-8 text with formatting tags, pictures, links
// and anchors under one offset model. A content offset counts the characters
// of the text plus one per picture; a picture at offset p stands before the
// text character that would otherwise be at p and is not stored in the text.
// Offsets and lengths handed in (from files, clients or editors) are clamped
// to the content and logged, never used to index unchecked.
// Thread-safety: a RichText is used by one thread at a time (the server
// serialises document access under its lock).
#pragma once

#include "FmtInfo.h"
#include "LinkInfo.h"
#include "PixInfo.h"

#include <string>
#include <vector>

// One stretch of text replaced by ReplaceMulti.
struct DeleteSegment {
    int nOffset = 0;   // text character index of the stretch (content offset on return)
    int nLength = 0;   // length in characters
    int nBytePos = 0;  // byte position in strText
    int nByteLen = 0;  // length in bytes
};

// Orders segments by nOffset ascending.
struct ReplaceListSortComparator {
    bool operator()(const DeleteSegment& a, const DeleteSegment& b) const { return a.nOffset < b.nOffset; }
};

class RichText
{
public:
    FmtInfoList lstFmt;         // formatting tags in FmtComparator order
    PictureList lstPictures;    // pictures in offset order
    LinkInfoList lstLinks;      // links in offset order
    AnchorInfoList lstAnchors;  // anchors in offset order
    std::string strText;        // the text characters (UTF-8)
    int nTextLength = 0;        // cached character count of strText; -1 when stale

    // --- reading ---
    // No text and no pictures.
    bool IsEmpty() const { return strText.empty() && lstPictures.empty(); }
    // No formatting tags, links or pictures (anchors do not count).
    bool IsPlainTextOnly() const;
    // No text, no links, exactly one picture.
    bool IsSinglePictureOnly() const;
    // Characters of the text plus pictures; refreshes the cached count.
    int GetTotalLength();
    // Some character of the text inside [offset, offset + length) is not a
    // space, tab, CR or LF; false for length < 1 or a negative offset.
    bool AnyTextAtOffset(int offset, int length) const;
    // The text bytes inside [offset, offset + length), clipped to the text;
    // empty for length < 1, a negative offset or a range without text.
    std::string GetTextAtOffset(int offset, int length) const;
    // Content offset of text position pos (a character index, or a byte
    // position when isBytePos). Negative positions count as 0.
    int GetOffsetFromTextPos(int pos, bool isBytePos) const;
    // Content offsets of the line (between line feeds) holding offset: start
    // at its first element, end at its terminating line feed or the total
    // length. false (and -1, -1) when offset is outside [0, total length].
    bool GetLineRangeFromOffset(int offset, int& start, int& end);

    // --- plain changes ---
    // Empties text and all lists; nTextLength becomes 0.
    void Clear();
    // Replaces the text; the lists are left unchanged.
    void SetText(const std::string& text);
    // Replaces every occurrence of from by to in the text; lists unchanged.
    void TextReplace(const std::string& from, const std::string& to);
    // Inserts text before text character charIndex (clamped to [0, count]).
    void TextInsert(const std::string& text, int charIndex);
    // Erases byteCount bytes at bytePos (byteCount < 1: to the end). A
    // position beyond the text is clamped and logged.
    void TextEraseBytes(int bytePos, int byteCount);
    // Inserts text at bytePos (clamped to the text and logged when beyond).
    void TextInsertBytes(const std::string& text, int bytePos);
    // Deletes [offset, offset + length) of the content: text, pictures,
    // tags, links and anchors. bytePos < 0 lets the text position be computed.
    // The range is clamped to the content (logged).
    void Delete(int offset, int length, int bytePos);
    void AssertValid() const {}

    // --- composite editing ---
    // The run of content starting at pos: one picture (pixbuf decoded from
    // its bytes) or text of equal formatting up to the next tag, picture or
    // (with stopAtLineBreak) line feed, which ends it with lineEnd and is left
    // out. Advances pos past the run; -1 after the last run. false when pos
    // is negative or beyond the content.
    bool GetNextSegment(int& pos, std::string& text, PixbufRef& pixbuf, std::string& font, GdkColor& color,
                        GdkColor& bkgColor, bool& bold, bool& italic, bool& underline, bool& strike, bool& lineEnd,
                        bool stopAtLineBreak);
    // Inserts other at offset (clamped to the content, logged). When other
    // starts a bullet list inside a bullet list here, a line feed is put
    // before it first (other is changed by this).
    void Insert(RichText& other, int offset);
    // Inserts a copy of picture at offset (the copy's own offset is ignored).
    void InsertPicture(int offset, const PixInfo& picture);
    // Makes target a copy of [offset, offset + length); target stays empty
    // when the range is negative or beyond the content (logged).
    void CopyTo(RichText& target, int offset, int length);
    // Replaces every segment (text character ranges; sorted here, clamped to
    // the text, overlaps cut) by replacement. On return each segment holds
    // its content offset in nOffset and its checked byte range. removed, when
    // given, receives the replaced bytes in order.
    void ReplaceMulti(std::vector<DeleteSegment>& segments, RichText& replacement, std::vector<std::string>* removed);

private:
    int TextLength();
    int CountPicsBelow(int offset) const;
    int64_t CountPicsIn(int64_t start, int64_t end) const;
    size_t CharToByte(int charIndex) const;
    bool TextRangeOfContent(int offset, int length, size_t& byteStart, size_t& byteLen) const;
    void InsertChecked(RichText& other, int offset);
    void ReplaceSegment(const DeleteSegment& seg, int contentEnd, const RichText& replacement, int replacementLength,
                        bool plain);
    int RunEnd(int pos, int picsBefore, bool stopAtLineBreak, bool& lineEnd, bool& endsAtPicture) const;
};
