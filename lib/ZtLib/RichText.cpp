/*
 * Holds and edits one piece of content: UTF-8 text together with lists of pictures, links, anchors
 * and formatting tags. A content offset counts each picture as one character, so the matching text
 * index is the offset minus the pictures below it. Insert, Delete, CopyTo and ReplaceMulti work on
 * text and lists together, whereas SetText and the functions beginning with Text change strText
 * alone and leave the lists to the caller. nTextLength caches the number of characters and is
 * negative when it must be counted again. GetNextSegment reads the content back as pictures and
 * evenly formatted runs of text, one per call.
 */
#include "RichText.h"

#include "ContentOffset.h"
#include "FilePath.h"
#include "StringUtf8.h"
#include "logger.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>

namespace {

// Every stored format keeps offsets in 32 bits, so no content may grow past
// this many characters (or its text past this many bytes).
constexpr int64_t kMaxContentLength = INT_MAX;

// Works on single bytes. The bytes of a multi-byte UTF-8 character are all 0x80 or above, so none
// of them can pass for a blank.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

int RichText::TextLength()
{
    // Code that changes strText has to correct nTextLength or set it to -1; otherwise later
    // offsets are computed from a stale length.
    if (nTextLength < 0)
        nTextLength = Utf8CharCount(strText);
    return nTextLength;
}

// A picture exactly at offset is not counted. With the text "abc" and a picture at 1 the content
// reads a, picture, b, c: offset 1 gives text index 1 - 0 = 1 and offset 2 gives 2 - 1 = 1, so
// both lead to b.
int RichText::CountPicsBelow(int offset) const
{
    return static_cast<int>(std::count_if(lstPictures.begin(), lstPictures.end(),
                                          [&](const PixInfo& pix) { return pix.nOffset < offset; }));
}

// The range is half open, and its bounds have 64 bits so that an end past INT_MAX still compares
// correctly.
int64_t RichText::CountPicsIn(int64_t start, int64_t end) const
{
    return std::count_if(lstPictures.begin(), lstPictures.end(),
                         [&](const PixInfo& pix) { return pix.nOffset >= start && pix.nOffset < end; });
}

// Takes an index into the text, not a content offset; callers subtract the pictures first.
size_t RichText::CharToByte(int charIndex) const
{
    return Utf8CharToByteOffset(strText, charIndex);
}

// Bytes of the text characters inside the content range [offset, offset + length).
bool RichText::TextRangeOfContent(int offset, int length, size_t& byteStart, size_t& byteLen) const
{
    byteStart = byteLen = 0;
    if (length < 1 || offset < 0)
        return false;
    const int64_t end = RangeEnd(offset, length);
    // In the content a, picture, b, c the range from 1 with length 2 holds one picture, so 2 - 1 =
    // 1 character remains, beginning at text index 1: the b. A range of pictures only leaves
    // nothing and reports false.
    const int64_t chars = length - CountPicsIn(offset, end);
    if (chars <= 0)
        return false;
    const int64_t first = static_cast<int64_t>(offset) - CountPicsBelow(offset);
    Utf8CharRangeToBytes(strText, ClampToInt(first), ClampToInt(chars), byteStart, byteLen);
    return byteLen > 0;
}

// ---------------------------------------------------------------------------
// Reading

bool RichText::IsPlainTextOnly() const
{
    // Anchors are not looked at, so text that carries nothing but anchors still counts as plain.
    return lstFmt.IsEmpty() && lstLinks.empty() && lstPictures.empty();
}

bool RichText::IsSinglePictureOnly() const
{
    // Formatting tags and anchors do not count against a single picture.
    return strText.empty() && lstLinks.empty() && lstPictures.size() == 1;
}

int RichText::GetTotalLength()
{
    return ClampToInt(static_cast<int64_t>(TextLength()) + static_cast<int64_t>(lstPictures.size()));
}

bool RichText::AnyTextAtOffset(int offset, int length) const
{
    size_t start, len;
    if (!TextRangeOfContent(offset, length, start, len))
        return false;
    for (size_t i = start; i < start + len; ++i)
        if (!IsBlank(strText[i]))
            return true;
    return false;
}

// Pictures inside the range leave no trace in the result, which may therefore hold fewer
// characters than length.
std::string RichText::GetTextAtOffset(int offset, int length) const
{
    size_t start, len;
    if (!TextRangeOfContent(offset, length, start, len))
        return std::string();
    return strText.substr(start, len);
}

int RichText::GetOffsetFromTextPos(int pos, bool isBytePos) const
{
    int64_t value = std::max(pos, 0);
    if (isBytePos)
        value = Utf8ByteToCharOffset(strText, static_cast<size_t>(value));
    // A picture at p stands before the character that would be at p, so each
    // picture at or before the growing value pushes the position on by one.
    for (const PixInfo& pix : lstPictures) {
        // Stopping at the first larger offset needs the pictures sorted by offset. With pictures
        // at 1 and 3, text position 2 first becomes 3 because 1 <= 2, and then 4 because 3 <= 3.
        if (pix.nOffset > value)
            break;
        ++value;
    }
    return ClampToInt(value);
}

bool RichText::GetLineRangeFromOffset(int offset, int& start, int& end)
{
    // The range runs from the character after one line feed up to, but not including, the next
    // feed or the end of the content. For "ab\ncd" and offset 4 the feed at 2 gives start 3, and
    // with no further feed end is 5. Both results stay -1 when the offset lies outside the
    // content.
    start = end = -1;
    const int total = GetTotalLength();
    if (offset < 0 || offset > total)
        return false;
    const int textIndex = std::max(offset - CountPicsBelow(offset), 0);
    const size_t bytePos = CharToByte(textIndex);
    // A picture stands before the character at bytePos, so a line feed there
    // ends the picture's line; a line feed under the offset itself starts the
    // next line.
    const bool atPicture = lstPictures.FindAtOffset(offset) >= 0;
    size_t lineFeed = std::string::npos;
    if (!atPicture)
        lineFeed = strText.rfind('\n', bytePos);
    else if (bytePos > 0)
        lineFeed = strText.rfind('\n', bytePos - 1);

    size_t lineStartByte = 0;
    start = 0;
    if (lineFeed != std::string::npos) {
        lineStartByte = lineFeed + 1;
        // Uses the feed's own offset plus 1 and not the offset of the character after it. With
        // "a\nb" and a picture at 2 the feed sits at 1 and the line starts at 2, on the picture;
        // the offset of b would be 3 and leave the picture out.
        start = ShiftOffset(GetOffsetFromTextPos(Utf8ByteToCharOffset(strText, lineFeed), false), 1);
    }
    // Pictures standing right before the closing feed push the feed's offset on, so they are still
    // part of the line.
    const size_t nextFeed = strText.find('\n', lineStartByte);
    end = nextFeed == std::string::npos ? total : GetOffsetFromTextPos(Utf8ByteToCharOffset(strText, nextFeed), false);
    return true;
}

// ---------------------------------------------------------------------------
// Plain changes

void RichText::Clear()
{
    lstFmt.Clear();
    lstPictures.Clear();
    lstLinks.Clear();
    lstAnchors.Clear();
    strText.clear();
    nTextLength = 0;
}

void RichText::SetText(const std::string& text)
{
    strText = text;
    nTextLength = -1;
}

void RichText::TextReplace(const std::string& from, const std::string& to)
{
    // replaceall takes its sizes as int, so longer strings are refused here before the casts could
    // cut them.
    if (from.empty() || from.size() > INT_MAX || to.size() > INT_MAX)
        return;
    replaceall(strText, from.data(), static_cast<int>(from.size()), to.data(), static_cast<int>(to.size()));
    nTextLength = -1;
}

void RichText::TextInsert(const std::string& text, int charIndex)
{
    // charIndex counts text characters without pictures, and the value equal to count appends.
    const int count = TextLength();
    if (charIndex < 0 || charIndex > count) {
        xLog(LOG_WARNING, "RichText: insert at character %d of %d clamped\n", charIndex, count);
        charIndex = std::clamp(charIndex, 0, count);
    }
    strText.insert(CharToByte(charIndex), text);
    nTextLength = -1;
}

void RichText::TextEraseBytes(int bytePos, int byteCount)
{
    // std::string::erase throws for a position past the end, so the position is brought into range
    // first. It should fall on the first byte of a character, which is not tested here.
    if (bytePos < 0 || static_cast<size_t>(bytePos) > strText.size()) {
        xLog(LOG_WARNING, "RichText: erase at byte %d of %zu clamped\n", bytePos, strText.size());
        bytePos = bytePos < 0 ? 0 : static_cast<int>(strText.size());
    }
    // A count of 0 or less means everything from bytePos to the end; a count that reaches too far
    // simply stops at the end.
    if (byteCount <= 0)
        strText.erase(static_cast<size_t>(bytePos));
    else
        strText.erase(static_cast<size_t>(bytePos), static_cast<size_t>(byteCount));
    nTextLength = -1;
}

void RichText::TextInsertBytes(const std::string& text, int bytePos)
{
    if (bytePos < 0 || static_cast<size_t>(bytePos) > strText.size()) {
        xLog(LOG_WARNING, "RichText: insert at byte %d of %zu clamped\n", bytePos, strText.size());
        bytePos = bytePos < 0 ? 0 : static_cast<int>(strText.size());
    }
    strText.insert(static_cast<size_t>(bytePos), text);
    nTextLength = -1;
}

void RichText::Delete(int offset, int length, int bytePos)
{
    if (length < 1)
        return;
    const int total = GetTotalLength();
    if (offset < 0 || offset >= total) {
        xLog(LOG_WARNING, "RichText: delete at %d outside the content of %d characters ignored\n", offset, total);
        return;
    }
    if (RangeEnd(offset, length) > total) {
        xLog(LOG_WARNING, "RichText: delete of %d characters at %d clamped to the content of %d\n", length, offset,
             total);
        length = total - offset;
    }

    // This has to come before the text is cut. It reports in first how many pictures stand before
    // the range, which turns offset into a text index, and in removed how many were inside it.
    // Deleting 3 content characters with one picture among them takes 2 characters from the text.
    int first = 0, removed = 0;
    lstPictures.OnTxtDelete(offset, length, first, removed);

    size_t start;
    // A bytePos of 0 or more is the caller's already known byte position of the first text
    // character to go, and it saves the scan from the start of the text. It is compared with the
    // text's size, not with offset.
    if (bytePos < 0) {
        start = CharToByte(offset - first);
    } else {
        start = static_cast<size_t>(bytePos);
        if (start > strText.size()) {
            xLog(LOG_WARNING, "RichText: delete at byte %d of %zu clamped\n", bytePos, strText.size());
            start = strText.size();
        }
    }
    // This view points into strText, so everything read through it has to be worked out before the
    // erase below.
    const std::string_view rest = std::string_view(strText).substr(start);
    const size_t byteLen = Utf8CharToByteOffset(rest, length - removed);
    // Count what really goes: with pictures placed beyond the text there may
    // be fewer characters than the range promises.
    const int erased = Utf8CharCount(rest.substr(0, byteLen));
    strText.erase(start, byteLen);
    if (nTextLength >= 0)
        nTextLength = std::max(nTextLength - erased, 0);

    lstFmt.OnTxtDelete(offset, length);
    // A begin tag without an end inside the deleted range keeps its offset,
    // which may now lie beyond the content.
    lstFmt.ClampOffsets(GetTotalLength());
    lstLinks.OnTxtDelete(offset, length);
    lstAnchors.OnTxtDelete(offset, length);
}

// ---------------------------------------------------------------------------
// Composite editing

void RichText::Insert(RichText& other, int offset)
{
    // InsertChecked reads the lists of other while it changes those of this object, so inserting
    // content into itself needs a copy.
    if (&other == this) {
        RichText copy(other);
        Insert(copy, offset);
        return;
    }
    const int total = GetTotalLength();
    if (offset > total) {
        xLog(LOG_INFO, "ERROR: trying to insert data at offset %d in text having len %d\n", offset, total);
        offset = total;
    }
    if (offset < 0) {
        xLog(LOG_INFO, "ERROR: trying to insert data at offset %d in text having len %d\n", offset, total);
        offset = 0;
    }
    // A bullet list pasted into a bullet list must start on a line of its own.
    if (!other.lstFmt.IsEmpty() &&
        (other.lstFmt[0].nType == FMT_BULLET_LIST_BEGIN || other.lstFmt[0].nType == FMT_BULLET_LINE_BEGIN) &&
        lstFmt.IsRangeFormatted(offset - 1, offset, FMT_BULLET_LIST_BEGIN, nullptr, nullptr)) {
        // The line feed goes into other itself, so the caller's object is one character longer
        // afterwards and its new length is what InsertChecked counts. The inner call cannot come
        // back here, because lineFeed has no tags.
        RichText lineFeed;
        lineFeed.SetText("\n");
        other.Insert(lineFeed, 0);
    }
    InsertChecked(other, offset);
}

// Insert with offset already inside [0, total length].
void RichText::InsertChecked(RichText& other, int offset)
{
    const int n = other.GetTotalLength();
    // Both limits are tested before the first change, so a refused insert leaves this content as
    // it was. The sums are made in 64 bits because two int lengths can overflow an int.
    if (static_cast<int64_t>(GetTotalLength()) + n > kMaxContentLength ||
        static_cast<int64_t>(strText.size()) + static_cast<int64_t>(other.strText.size()) > kMaxContentLength) {
        xLog(LOG_ERROR, "RichText: insert of %d characters would make the content too long\n", n);
        return;
    }

    int k = 0;
    // Existing pictures are moved before the new ones are added, or the new ones would be moved
    // too. The count of pictures before the insertion point comes back in k: at offset 5 with 2
    // pictures before it the text goes in at character 3.
    lstPictures.OnTxtInsert(offset, n, k);
    for (const PixInfo& pix : other.lstPictures) {
        lstPictures.Push(pix);
        lstPictures.back().nOffset = ShiftOffset(pix.nOffset, offset);
    }
    lstPictures.Sort();

    if (!other.strText.empty()) {
        strText.insert(CharToByte(offset - k), other.strText);
        nTextLength = -1;
    }

    // Links and anchors follow the same order as the pictures: first make room among the old
    // entries, then add the new ones relative to offset, then sort.
    lstLinks.OnTxtInsert(offset, n, true);
    for (const LinkInfo& link : other.lstLinks)
        lstLinks.Append(link, offset);
    lstLinks.Sort();

    lstAnchors.OnTxtInsert(offset, n);
    for (const AnchorInfo& anchor : other.lstAnchors)
        lstAnchors.Append(anchor, offset);
    lstAnchors.Sort();

    lstFmt.Insert(other.lstFmt, offset, n);
}

void RichText::InsertPicture(int offset, const PixInfo& picture)
{
    // Wrapping the picture in content of its own lets Insert do the range check and move links,
    // anchors and tags by one character.
    RichText single;
    single.lstPictures.Push(picture);
    // The temporary is one character long; the picture must be its first.
    single.lstPictures.back().nOffset = 0;
    Insert(single, offset);
}

void RichText::CopyTo(RichText& target, int offset, int length)
{
    // The target is cleared before anything is read, so copying onto itself has to go through a
    // temporary.
    if (&target == this) {
        RichText copy;
        CopyTo(copy, offset, length);
        *this = std::move(copy);
        return;
    }
    // Cleared before the range is tested, so a refused range leaves the target empty and not with
    // its former content.
    target.Clear();
    const int total = GetTotalLength();
    if (offset < 0 || length < 0)
        return;
    const int64_t end = RangeEnd(offset, length);
    if (end > total) {
        xLog(LOG_INFO, "Trying to copy from %d to %d in the text with %d characters.\n", offset, ClampToInt(end),
             total);
        return;
    }
    const int end32 = static_cast<int>(end);

    const int i = CountPicsBelow(offset);
    const int j = CountPicsBelow(end32);
    // With pictures at 0, 3 and 4, offset 2 and length 5, i is 1 and j is 3, so 5 - 2 = 3
    // characters are copied from text index 2 - 1 = 1.
    const int h = length - (j - i);
    if (h > 0) {
        size_t byteStart, byteLen;
        Utf8CharRangeToBytes(strText, offset - i, h, byteStart, byteLen);
        target.strText = strText.substr(byteStart, byteLen);
        target.nTextLength = -1;
    }

    for (const PixInfo& pix : lstPictures) {
        if (pix.nOffset >= offset && pix.nOffset < end32) {
            target.lstPictures.Push(pix);
            target.lstPictures.back().nOffset = pix.nOffset - offset;
        }
    }

    for (const LinkInfo& link : lstLinks) {
        const int64_t s = link.nOffset;
        const int64_t e = RangeEnd(link.nOffset, link.nLength);
        if ((s < offset && e <= offset) || s > end)
            continue;
        LinkInfo copy = link;
        // The link is cut to the copied range. One covering 3 to 9, copied from offset 5 with an
        // end beyond 9, gets length 9 - 5 = 4 and offset 0.
        copy.nLength = ClampToInt(std::max<int64_t>(std::min(e, end) - std::max<int64_t>(s, offset), 0));
        copy.nOffset = ClampToInt(std::max<int64_t>(s - offset, 0));
        target.lstLinks.Append(copy, 0);
    }

    // An anchor exactly at the end of the range is taken as well, unlike a picture there: an
    // anchor marks a place and takes up no character of the content.
    for (const AnchorInfo& anchor : lstAnchors)
        if (anchor.nOffset >= offset && anchor.nOffset <= end32)
            target.lstAnchors.Append(anchor, -offset);

    lstFmt.GetRange(target.lstFmt, offset, length);
}

namespace {

// Sorted segments are clamped to the text's characters and cut where they
// overlap; their byte ranges are recomputed from the characters in one pass,
// so text and lists cannot fall out of step whatever the caller sent.
void CheckSegments(std::vector<DeleteSegment>& segments, const std::string& text, int textChars)
{
    const std::string_view view(text);
    int64_t prevEnd = 0;
    size_t prevEndByte = 0;
    bool clamped = false, bytesDiffered = false;
    for (DeleteSegment& seg : segments) {
        // The end of the previous segment is the lower bound, which cuts overlaps: 2 to 6 followed
        // by 4 to 9 becomes 2 to 6 and 6 to 9. As each end is held to textChars, the lower bound
        // cannot pass the upper one, which std::clamp requires.
        const int64_t start = std::clamp<int64_t>(seg.nOffset, prevEnd, textChars);
        const int64_t end = std::clamp<int64_t>(RangeEnd(seg.nOffset, std::max(seg.nLength, 0)), start, textChars);
        clamped |= start != seg.nOffset || end - start != seg.nLength;
        const size_t startByte =
            prevEndByte + Utf8CharToByteOffset(view.substr(prevEndByte), static_cast<int>(start - prevEnd));
        const size_t endByte = startByte + Utf8CharToByteOffset(view.substr(startByte), static_cast<int>(end - start));
        bytesDiffered |= static_cast<int64_t>(startByte) != seg.nBytePos ||
                         static_cast<int64_t>(endByte - startByte) != seg.nByteLen;
        seg.nOffset = static_cast<int>(start);
        seg.nLength = static_cast<int>(end - start);
        seg.nBytePos = static_cast<int>(startByte);
        seg.nByteLen = static_cast<int>(endByte - startByte);
        prevEnd = end;
        prevEndByte = endByte;
    }
    if (clamped)
        xLog(LOG_WARNING, "RichText: replace segments outside the text or overlapping were clamped\n");
    if (bytesDiffered)
        xLog(LOG_WARNING, "RichText: replace segment byte ranges did not match their characters\n");
}

}  // namespace

void RichText::ReplaceMulti(std::vector<DeleteSegment>& segments, RichText& replacement,
                            std::vector<std::string>* removed)
{
    // The replacement is read for each segment while this object's text and lists are rewritten,
    // so it must be a separate object.
    if (&replacement == this) {
        RichText copy(replacement);
        ReplaceMulti(segments, copy, removed);
        return;
    }
    const bool plain = replacement.IsPlainTextOnly();
    const int r = replacement.GetTotalLength();
    const std::string& rText = replacement.strText;
    const int rChars = replacement.TextLength();

    // On entry the segments count text characters without pictures. They are sorted, clamped and
    // later turned into content offsets in place, so the caller's vector comes back changed.
    std::stable_sort(segments.begin(), segments.end(), ReplaceListSortComparator());
    if (segments.empty())
        return;
    CheckSegments(segments, strText, TextLength());

    // Refuse a result that the 32-bit offsets could not address.
    int64_t newBytes = static_cast<int64_t>(strText.size());
    int64_t newLength = GetTotalLength();
    for (const DeleteSegment& seg : segments) {
        // The limit is tested after each segment, so a running sum that passes it is refused even
        // if later segments would shrink the result again. Text and lists have not been changed up
        // to here.
        newBytes += static_cast<int64_t>(rText.size()) - seg.nByteLen;
        newLength += static_cast<int64_t>(r) - seg.nLength;
        if (newBytes > kMaxContentLength || newLength > kMaxContentLength) {
            xLog(LOG_ERROR, "RichText: replacing %zu segments would make the content too long\n", segments.size());
            return;
        }
    }

    // Content offsets of each segment's start and end, from the lists as they
    // are now: segments are applied last to first, and each touches only
    // content at or after its own start, so these stay valid.
    std::vector<int> contentEnd(segments.size());
    // passPictures turns a text index into a content offset by the rule of GetOffsetFromTextPos,
    // but keeps its place in the picture list between calls. It must therefore be called with
    // indexes that do not go down, which the sorted segments ensure. With pictures at 1 and 4,
    // index 1 gives 2 and index 3 then gives 5.
    size_t pic = 0;
    int64_t picsBefore = 0;
    const auto passPictures = [&](int64_t textIndex) {
        while (pic < lstPictures.size() && lstPictures[pic].nOffset <= textIndex + picsBefore) {
            ++pic;
            ++picsBefore;
        }
        return textIndex + picsBefore;
    };

    // The new text is put together in one pass from the kept stretches of the old text and copies
    // of the replacement, so the tail is not moved again for every segment.
    std::string text;
    text.reserve(static_cast<size_t>(newBytes));
    size_t pos = 0;
    for (size_t s = 0; s < segments.size(); ++s) {
        DeleteSegment& seg = segments[s];
        // One entry is added per segment in sorted order, an empty string for an empty segment;
        // pictures that go with a stretch are not reported.
        if (removed != nullptr)
            removed->push_back(strText.substr(seg.nBytePos, seg.nByteLen));
        text.append(strText, pos, seg.nBytePos - pos);
        text.append(rText);
        pos = static_cast<size_t>(seg.nBytePos) + seg.nByteLen;
        if (nTextLength >= 0)
            nTextLength += rChars - seg.nLength;

        // Take the content a, picture, b, picture, c, picture, d and a segment over b and c, that
        // is text index 1 with length 2. The start becomes 2 and the end 4 + 1 = 5, so the picture
        // between b and c goes while those before b and after c stay.
        const int64_t start = passPictures(seg.nOffset);
        // Pictures between the stretch's characters go with it; a picture
        // right after its last character stays.
        contentEnd[s] = ClampToInt(seg.nLength == 0 ? start : passPictures(seg.nOffset + seg.nLength - 1) + 1);
        seg.nOffset = ClampToInt(start);
    }
    text.append(strText, pos, std::string::npos);
    strText.swap(text);

    // strText already holds the final text here; ReplaceSegment changes the lists only.
    for (size_t s = segments.size(); s-- > 0;)
        ReplaceSegment(segments[s], contentEnd[s], replacement, r, plain);

    // Entries added from the replacement are put in order once, after the last segment, and not
    // after each one.
    if (!plain) {
        lstPictures.Sort();
        lstLinks.Sort();
        lstFmt.FixFormattingList();
    }
    lstFmt.ClampOffsets(GetTotalLength());  // see Delete
}

// The list upkeep for one replaced stretch [seg.nOffset, contentEnd) of content.
void RichText::ReplaceSegment(const DeleteSegment& seg, int contentEnd, const RichText& replacement,
                              int replacementLength, bool plain)
{
    const int start = seg.nOffset;
    const int length = contentEnd - start;
    const int r = replacementLength;

    int before = 0, removedPics = 0;
    // The two counts are required by the call but not used, since the text has already been
    // rebuilt.
    lstPictures.OnTxtDelete(start, length, before, removedPics);
    // The deletion has closed the gap, so whatever now stands at or after start came from behind
    // the stretch and moves on by the new length. For a stretch from 2 to 5 and r = 4, a picture
    // at 5 goes to 2 and then to 6.
    for (PixInfo& pix : lstPictures)
        if (pix.nOffset >= start)
            pix.nOffset = ShiftOffset(pix.nOffset, r);

    // As FmtInfoList::OnTxtReplaced, but for a replacement of r content
    // characters: its pictures count as well as its text.
    if (r < length)
        lstFmt.OnTxtDelete(start + r, length - r);
    else if (r > length)
        lstFmt.OnTxtInsert(contentEnd, r - length, nullptr, false);

    lstLinks.OnTxtReplacedBy(start, contentEnd, r);

    lstAnchors.OnTxtDelete(start, length);
    for (AnchorInfo& anchor : lstAnchors)
        if (anchor.nOffset >= start)
            anchor.nOffset = ShiftOffset(anchor.nOffset, r);

    // The replacement's own entries are added last, relative to start, so that the shifts above
    // cannot move them.
    if (plain)
        return;
    for (const PixInfo& pix : replacement.lstPictures)
        lstPictures.Append(pix, start);
    for (const LinkInfo& link : replacement.lstLinks)
        lstLinks.Append(link, start);
    for (const FmtInfo& tag : replacement.lstFmt)
        lstFmt.AppendSorted(tag, start);
}

bool RichText::GetNextSegment(int& pos, std::string& text, PixbufRef& pixbuf, std::string& font, GdkColor& color,
                              GdkColor& bkgColor, bool& bold, bool& italic, bool& underline, bool& strike,
                              bool& lineEnd, bool stopAtLineBreak)
{
    // The caller starts with pos 0 and repeats the call until it returns false. Each call moves
    // pos to the beginning of the next piece, or to -1 after the last one, which makes the
    // following call end here.
    if (pos < 0)
        return false;
    lineEnd = false;

    const int pictureIndex = lstPictures.FindAtOffset(pos);
    // A picture takes a call of its own and moves pos on by one; text, font, colours and style
    // flags keep the values they had.
    if (pictureIndex >= 0) {
        const PixInfo& pix = lstPictures[pictureIndex];
        pixbuf = PixbufRef::Adopt(PixInfo::LoadFromBuffer(pix.strData.data(), pix.strData.size(), -1, -1));
        if (!pixbuf)
            pixbuf = pix.pPixbuf;  // kept decoded without its bytes
        pos = pos == INT_MAX ? -1 : pos + 1;
        return true;
    }
    pixbuf = nullptr;

    const int picsBefore = CountPicsBelow(pos);
    // Stays -1 when no picture follows. The list is sorted, so the first picture beyond pos is the
    // nearest.
    int64_t nextPicture = -1;
    for (const PixInfo& pix : lstPictures) {
        if (pix.nOffset > pos) {
            nextPicture = pix.nOffset;
            break;
        }
    }
    bool bulletList = false, bulletLine = false;
    lstFmt.GetStateUntil(pos, font, color, bkgColor, bold, italic, underline, strike, bulletList, bulletLine, 0, true);

    const int64_t charIndex = static_cast<int64_t>(pos) - picsBefore;
    // Pictures may be placed beyond the text, leaving offsets without characters. With 2
    // characters and pictures at 10 and 20, position 11 gives text index 10, so an empty run leads
    // on to 20. An index equal to the text length passes this test, which is why empty content
    // still yields one empty run.
    if (charIndex > TextLength()) {
        if (nextPicture < 0) {
            pos = -1;
            return false;
        }
        text.clear();
        pos = static_cast<int>(nextPicture);
        return true;
    }
    const size_t startByte = CharToByte(static_cast<int>(charIndex));
    const std::string_view rest = std::string_view(strText).substr(startByte);

    // The run ends at the first of: the next tag, the line feed (with
    // stopAtLineBreak, the run then takes the feed's place but not the feed),
    // the next picture. Every candidate lies beyond pos, so a walk ends.
    int64_t runEnd = INT64_MAX;
    for (const FmtInfo& tag : lstFmt) {
        if (tag.nOffset > pos) {
            runEnd = tag.nOffset;
            break;
        }
    }
    if (stopAtLineBreak) {
        const size_t feed = rest.find('\n');
        if (feed != std::string_view::npos) {
            // Pictures between pos and the feed are left out of this sum. That does no harm to the
            // result, because such a picture lies at or before feedOffset and then wins the
            // comparison further down.
            const int64_t feedOffset = pos + static_cast<int64_t>(Utf8ByteToCharOffset(rest, feed));
            if (feedOffset < runEnd) {
                lineEnd = true;
                runEnd = feedOffset + 1;
            }
        }
    }
    // The picture ends the run before the feed is reached, so lineEnd has to be taken back.
    if (nextPicture >= 0 && nextPicture < runEnd) {
        lineEnd = false;
        runEnd = nextPicture;
    }
    // Nothing limits the run, so it takes the rest of the text and the walk is over.
    if (runEnd == INT64_MAX) {
        text.assign(rest);
        pos = -1;
        return true;
    }
    // The feed is passed over but not returned. For "ab\ncd" from 0 the feed is at 2 and runEnd is
    // 3, so 3 - 0 - 1 = 2 characters are returned and the next call starts at 3.
    const int64_t chars = runEnd - pos - (lineEnd ? 1 : 0);
    text.assign(rest.substr(0, Utf8CharToByteOffset(rest, ClampToInt(chars))));
    pos = runEnd > INT_MAX ? -1 : static_cast<int>(runEnd);
    return true;
}
