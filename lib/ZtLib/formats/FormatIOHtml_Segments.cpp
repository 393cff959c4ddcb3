// The segment list of the native HTML writer's note serialisation: where
// each piece of a note's markup goes among the pieces of its text. The order
// it gives, ties and offsets out of order included, is part of the bytes of
// every saved note and of its HTML hash.

#include "StringUtf8.h"
#include "formats/FormatIOHtml.h"

#include <glib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

// A list keeps its buffers for the next note up to these sizes; one huge
// note must not pin its memory in a long-lived writer.
constexpr size_t kKeptBufferBytes = size_t(1) << 20;
constexpr size_t kKeptEntries = size_t(1) << 14;

template <class T>
void ClearKeepingSmall(T& buffer, size_t limit)
{
    if (buffer.capacity() > limit)
        T().swap(buffer);
    else
        buffer.clear();
}

int ClampToInt(int64_t value)
{
    return static_cast<int>(std::clamp<int64_t>(value, INT_MIN + 1, INT_MAX));
}

}  // namespace

size_t FormatIO_HTML::tSegmentList::AsciiPrefixLength(std::string_view text)
{
    size_t i = 0;
    for (uint64_t word; i + 8 <= text.size(); i += 8) {
        memcpy(&word, text.data() + i, 8);
        if (word & 0x8080808080808080ULL)
            break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80)
        i++;
    return i;
}

int FormatIO_HTML::tSegmentList::CharLength(std::string_view bytes, bool isText)
{
    if (isText)
        return Utf8CharCount(bytes);
    return bytes.size() >= 4 && g_ascii_strncasecmp(bytes.data(), "<IMG", 4) == 0 ? 1 : 0;
}

void FormatIO_HTML::tSegmentList::Start(const std::string& text)
{
    Release();
    m_pText = &text;
    if (text.empty())
        return;
    m_nTextChars = Utf8CharCount(text);
    m_vecSegments.push_back(tSegment{0, text.size(), m_nTextChars, true, false});
}

void FormatIO_HTML::tSegmentList::Release()
{
    ClearKeepingSmall(m_strBuffer, kKeptBufferBytes);
    ClearKeepingSmall(m_vecInsertions, kKeptEntries);
    ClearKeepingSmall(m_vecPlaced, kKeptEntries);
    ClearKeepingSmall(m_vecPictures, kKeptEntries);
    ClearKeepingSmall(m_vecMerged, kKeptEntries);
    ClearKeepingSmall(m_vecSegments, kKeptEntries);
    ClearKeepingSmall(m_vecDone, kKeptEntries);
    ClearKeepingSmall(m_vecPending, kKeptEntries);
    m_pText = nullptr;
    m_nTextChars = 0;
    m_bFinished = false;
    m_nNext = 0;
    m_bRunning = false;
    m_nCharPos = 0;
    m_nRemaining = 0;
}

void FormatIO_HTML::tSegmentList::Insert(std::string_view markup, int64_t offset, int charLen, int& pos, int& charPos,
                                         bool beforeMarkup)
{
    const size_t start = m_strBuffer.size();
    m_strBuffer.append(markup);
    InsertFromBuffer(start, offset, charLen, pos, charPos, beforeMarkup);
}

void FormatIO_HTML::tSegmentList::InsertFromBuffer(size_t start, int64_t offset, int charLen, int& pos, int& charPos,
                                                   bool beforeMarkup)
{
    // The running position handed out names the insertion (it is never
    // (0, 0)); a caller that hands it back goes on from there.
    const int handedOut = -static_cast<int>(m_vecInsertions.size());
    const bool goesOn = !m_vecInsertions.empty() && pos == handedOut && charPos == 0;
    m_vecInsertions.push_back(
        tInsertion{start, m_strBuffer.size(), offset, charLen, pos, charPos, goesOn, beforeMarkup});
    pos = handedOut - 1;
    charPos = 0;
}

std::vector<FormatIO_HTML::tSegment>& FormatIO_HTML::tSegmentList::Finish()
{
    if (!m_bFinished) {
        m_bFinished = true;
        if (!BuildInOrder())
            BuildByRuns();
    }
    return m_vecSegments;
}

// --- runs in offset order ------------------------------------------------------
//
// When every run starts at the start of the list and holds its markup in
// offset order, the merges come down to this: pictures (a first run of
// one-character markup, offsets rising) take their content offsets; markup
// without characters goes before the content at its offset, after the
// markup already there, or, with beforeMarkup, before that markup (so ties
// of such a run come out last first). At the end of the content markup is
// appended in order, except that beforeMarkup markup goes before markup
// already there (and then its ties come out last first too). Markup beyond
// the content is dropped. The list is then built in one pass.

bool FormatIO_HTML::tSegmentList::BuildInOrder()
{
    int64_t length = m_nTextChars;
    if (!PlaceRunsInOrder(length))
        return false;
    const std::string_view text = m_pText ? std::string_view(*m_pText) : std::string_view();
    m_vecSegments.clear();
    const size_t ascii = AsciiPrefixLength(text);
    size_t byte = 0;
    int64_t at = 0;     // content offset of byte
    int64_t chars = 0;  // text characters before byte
    size_t placed = 0, picture = 0;
    for (;;) {
        int64_t next = std::numeric_limits<int64_t>::max();
        if (placed < m_vecPlaced.size())
            next = m_vecPlaced[placed].nOffset;
        if (picture < m_vecPictures.size())
            next = std::min(next, m_vecPictures[picture].nOffset);
        if (next == std::numeric_limits<int64_t>::max())
            break;
        if (next > at) {
            const size_t from = byte;
            const int count = ClampToInt(next - at);
            // In the ASCII start of the text a character is a byte.
            if (byte + static_cast<size_t>(count) <= ascii)
                byte += static_cast<size_t>(count);
            else
                byte += Utf8CharToByteOffset(text.substr(byte), count);
            m_vecSegments.push_back(tSegment{from, byte, ClampToInt(next - at), true, false});
            chars += next - at;
            at = next;
        }
        for (; placed < m_vecPlaced.size() && m_vecPlaced[placed].nOffset == at; placed++) {
            const tInsertion& markup = m_vecInsertions[m_vecPlaced[placed].nIndex];
            m_vecSegments.push_back(tSegment{markup.nBegin, markup.nEnd, 0, false, true});
        }
        if (picture < m_vecPictures.size() && m_vecPictures[picture].nOffset == at) {
            const tInsertion& markup = m_vecInsertions[m_vecPictures[picture].nIndex];
            m_vecSegments.push_back(tSegment{markup.nBegin, markup.nEnd, 1, false, true});
            picture++;
            at++;
        }
    }
    if (byte < text.size())
        m_vecSegments.push_back(tSegment{byte, text.size(), ClampToInt(m_nTextChars - chars), true, false});
    return true;
}

bool FormatIO_HTML::tSegmentList::PlaceRunsInOrder(int64_t& length)
{
    m_vecPlaced.clear();
    m_vecPictures.clear();
    int64_t rank = 0;
    size_t atEnd = 0;  // markup placed at the end of the content so far
    const size_t count = m_vecInsertions.size();
    for (size_t first = 0; first < count;) {
        const tInsertion& head = m_vecInsertions[first];
        if (head.nPos != 0 || head.nCharPos != 0)
            return false;
        size_t end = first + 1;
        while (end < count && m_vecInsertions[end].bContinue)
            end++;
        const size_t runStart = m_vecPlaced.size();
        // One-character markup may only come in the first run.
        const bool pictures = head.charLen == 1 && !head.bBeforeMarkup;
        const bool frontAtEnd = head.bBeforeMarkup && atEnd > 0;
        // The offset of the last markup placed: a dropped one leaves the
        // running position where it was.
        int64_t last = std::numeric_limits<int64_t>::min();
        for (size_t i = first; i < end; i++) {
            const tInsertion& markup = m_vecInsertions[i];
            if (markup.bBeforeMarkup != head.bBeforeMarkup || markup.nOffset < 0 || markup.nOffset < last)
                return false;
            if (pictures) {
                if (first != 0 || markup.charLen != 1 || markup.nOffset == last)
                    return false;
                if (markup.nOffset > length)
                    continue;
                m_vecPictures.push_back(tPlaced{markup.nOffset, 0, i});
                length++;
            } else {
                const int chars =
                    markup.charLen == -1
                        ? CharLength(std::string_view(m_strBuffer).substr(markup.nBegin, markup.nEnd - markup.nBegin),
                                     false)
                        : markup.charLen;
                if (chars != 0)
                    return false;
                if (markup.nOffset > length)
                    continue;
                const bool front = markup.nOffset < length ? markup.bBeforeMarkup : frontAtEnd;
                m_vecPlaced.push_back(tPlaced{markup.nOffset, front ? -++rank : ++rank, i});
                if (markup.nOffset == length)
                    atEnd++;
            }
            last = markup.nOffset;
        }
        if (!pictures)
            MergeRun(runStart);
        first = end;
    }
    return true;
}

void FormatIO_HTML::tSegmentList::MergeRun(size_t start)
{
    // The run's ties of markup that goes before markup come last first.
    auto run = m_vecPlaced.begin() + static_cast<std::ptrdiff_t>(start);
    for (auto tie = run; tie != m_vecPlaced.end();) {
        auto next = tie + 1;
        while (next != m_vecPlaced.end() && next->nOffset == tie->nOffset)
            next++;
        if (tie->nRank < 0)
            std::reverse(tie, next);
        tie = next;
    }
    const auto before = [](const tPlaced& a, const tPlaced& b) {
        return a.nOffset != b.nOffset ? a.nOffset < b.nOffset : a.nRank < b.nRank;
    };
    // A run that starts after everything placed before it (the first run
    // always does) merges into the same order.
    if (run == m_vecPlaced.begin() || run == m_vecPlaced.end() || !before(*run, *(run - 1)))
        return;
    m_vecMerged.clear();
    std::merge(m_vecPlaced.begin(), run, run, m_vecPlaced.end(), std::back_inserter(m_vecMerged), before);
    m_vecPlaced.swap(m_vecMerged);
}

// --- runs merged one by one -------------------------------------------------------

void FormatIO_HTML::tSegmentList::BuildByRuns()
{
    for (const tInsertion& insertion : m_vecInsertions)
        Apply(insertion);
    Flatten();
}

void FormatIO_HTML::tSegmentList::Apply(const tInsertion& insertion)
{
    if (!insertion.bContinue || !m_bRunning)
        Seek(insertion.nPos, insertion.nCharPos);
    tSegment markup{insertion.nBegin, insertion.nEnd, insertion.charLen, false, true};
    if (insertion.charLen == -1)
        markup.charLen = CharLength(Bytes(markup), false);
    // Beyond the end of the content: dropped, the running position stays.
    const int64_t offset = insertion.nOffset;
    if (offset > m_nCharPos + m_nRemaining || (offset < m_nCharPos && m_nRemaining == 0))
        return;
    Place(markup, insertion.charLen, offset, insertion.bBeforeMarkup);
}

FormatIO_HTML::tSegment* FormatIO_HTML::tSegmentList::Front()
{
    if (!m_vecPending.empty())
        return &m_vecPending.back();
    return m_nNext < m_vecSegments.size() ? &m_vecSegments[m_nNext] : nullptr;
}

void FormatIO_HTML::tSegmentList::PopFront()
{
    if (!m_vecPending.empty())
        m_vecPending.pop_back();
    else
        m_nNext++;
}

void FormatIO_HTML::tSegmentList::Consume()
{
    m_vecDone.push_back(*Front());
    PopFront();
}

void FormatIO_HTML::tSegmentList::Flatten()
{
    if (!m_bRunning)
        return;
    m_vecDone.insert(m_vecDone.end(), m_vecPending.rbegin(), m_vecPending.rend());
    m_vecDone.insert(m_vecDone.end(), m_vecSegments.begin() + static_cast<std::ptrdiff_t>(m_nNext),
                     m_vecSegments.end());
    m_vecSegments.swap(m_vecDone);
    m_vecDone.clear();
    m_vecPending.clear();
    m_nNext = 0;
    m_bRunning = false;
}

void FormatIO_HTML::tSegmentList::Seek(int pos, int charPos)
{
    Flatten();
    const size_t at = pos <= 0 ? 0 : std::min(static_cast<size_t>(pos), m_vecSegments.size());
    m_vecDone.assign(m_vecSegments.begin(), m_vecSegments.begin() + static_cast<std::ptrdiff_t>(at));
    m_nNext = at;
    m_bRunning = true;
    m_nCharPos = charPos;
    m_nRemaining = 0;
    for (size_t i = at; i < m_vecSegments.size(); i++)
        m_nRemaining += std::max(m_vecSegments[i].charLen, 0);
}

void FormatIO_HTML::tSegmentList::Place(const tSegment& markup, int charLen, int64_t offset, bool beforeMarkup)
{
    // The segments the search passes lie before the running position for
    // the rest of the run: each moves to m_vecDone once.
    for (;;) {
        const tSegment* front = Front();
        if (!front) {
            // At the end of the content: appended, the running position
            // moves past it.
            m_vecDone.push_back(markup);
            m_nCharPos += charLen;
            return;
        }
        const int len = front->charLen;
        if (len > 0) {
            if (offset < m_nCharPos + len)
                break;
            m_nCharPos += len;
            m_nRemaining -= len;
        } else if (beforeMarkup && offset == m_nCharPos) {
            break;
        }
        Consume();
    }
    if (offset == m_nCharPos) {
        m_vecPending.push_back(markup);
        m_nRemaining += std::max(markup.charLen, 0);
        return;
    }
    CutFront(markup, offset);
}

void FormatIO_HTML::tSegmentList::CutFront(const tSegment& markup, int64_t offset)
{
    // The segment covering offset is cut around the markup. An offset
    // before the running position (a run out of order) cuts the next
    // segment at its start and makes both halves text.
    const tSegment target = *Front();
    PopFront();
    m_nRemaining -= target.charLen;
    const int before = ClampToInt(offset - m_nCharPos);
    const size_t cut = Utf8CharToByteOffset(Bytes(target), before);
    tSegment head{target.nBegin, target.nBegin + cut, before, true, target.inBuffer};
    if (before == -1)
        head.charLen = CharLength(Bytes(head), true);
    const tSegment tail{target.nBegin + cut, target.nEnd, ClampToInt(int64_t(target.charLen) - before), true,
                        target.inBuffer};
    m_vecDone.push_back(head);
    m_vecPending.push_back(tail);
    m_vecPending.push_back(markup);
    m_nRemaining += std::max(tail.charLen, 0) + std::max(markup.charLen, 0);
    m_nCharPos = offset;
}
