// Offsets and lengths of rich-text edits come from files and clients. The
// input is a script of edits with arbitrary offsets; whatever it says, the
// pictures, links and anchors must stay inside the content and in order, and
// the tags inside the content. Texts with invalid UTF-8 are edited too, but
// only for safety: joining two invalid pieces can merge their bytes into one
// character, so the lists may then disagree with the count.
#include "RichText.h"

#include "StringUtf8.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class Script
{
public:
    Script(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size) {}
    bool Done() const { return m_nPos >= m_nSize; }
    uint8_t Byte() { return m_nPos < m_nSize ? m_pData[m_nPos++] : 0; }
    // Small values mostly, now and then one at the edges of the int range.
    int Number()
    {
        uint8_t b = Byte();
        switch (b >> 6) {
        case 0:
        case 1:
            return b & 0x3F;
        case 2:
            return -(b & 0x0F);
        default:
            return (b & 1) ? INT32_MAX - (b & 0x0E) : INT32_MIN + (b & 0x0E);
        }
    }

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nPos = 0;
};

const char* const kChars[] = {"a", " ", "\n", "\t", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "b"};

// Set once a piece with raw bytes was inserted.
bool g_bInvalidText = false;

RichText Piece(Script& s)
{
    RichText piece;
    const uint8_t kind = s.Byte();
    const int n = kind % 6;
    std::string text;
    for (int i = 0; i < n; ++i) {
        uint8_t b = s.Byte();
        if (kind & 0x80)
            text += static_cast<char>(b);  // any bytes, valid UTF-8 or not
        else
            text += kChars[b % 8];
    }
    if (kind & 0x80)
        g_bInvalidText = true;
    piece.SetText(text);
    const int total = piece.GetTotalLength();
    if (s.Byte() & 1) {
        PixInfo pix;
        pix.nOffset = total > 0 ? s.Byte() % (total + 1) : 0;
        piece.lstPictures.Push(pix);
    }
    if (s.Byte() & 1) {
        LinkInfo link;
        link.strURL = "u";
        link.nOffset = 0;
        link.nLength = piece.GetTotalLength();
        piece.lstLinks.Append(link, 0);
    }
    if (s.Byte() & 1)
        piece.lstAnchors.Push(AnchorInfo{"a", piece.GetTotalLength()});
    if (s.Byte() & 1) {
        GdkColor color{0, 65535, 0, 0};
        piece.lstFmt.AddFormatRange(0, piece.GetTotalLength(), 1 + 2 * (s.Byte() % 17), color, "Sans 10", 100);
    }
    return piece;
}

void Check(RichText& rt)
{
    if (g_bInvalidText)
        return;
    const int64_t total = static_cast<int64_t>(Utf8CharCount(rt.strText)) + static_cast<int64_t>(rt.lstPictures.size());
    int prev = -1;
    for (const PixInfo& pix : rt.lstPictures) {
        if (pix.nOffset <= prev || pix.nOffset >= total)
            abort();
        prev = pix.nOffset;
    }
    prev = 0;
    for (const LinkInfo& link : rt.lstLinks) {
        if (link.nOffset < prev || link.nLength < 0 || static_cast<int64_t>(link.nOffset) + link.nLength > total)
            abort();
        prev = link.nOffset;
    }
    prev = 0;
    for (const AnchorInfo& anchor : rt.lstAnchors) {
        if (anchor.nOffset < prev || anchor.nOffset > total)
            abort();
        prev = anchor.nOffset;
    }
    for (const FmtInfo& tag : rt.lstFmt)
        if (tag.nOffset < 0 || tag.nOffset > total)
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Script s(data, size);
    g_bInvalidText = false;
    RichText rt;
    for (int step = 0; step < 64 && !s.Done(); ++step) {
        switch (s.Byte() % 7) {
        case 0: {
            RichText piece = Piece(s);
            rt.Insert(piece, s.Number());
            break;
        }
        case 1: {
            int offset = s.Number();
            int length = s.Number();
            rt.Delete(offset, length, -1);
            break;
        }
        case 2: {
            std::vector<DeleteSegment> segments(s.Byte() % 4);
            for (DeleteSegment& seg : segments)
                seg = DeleteSegment{s.Number(), s.Number(), s.Number(), s.Number()};
            RichText replacement = Piece(s);
            std::vector<std::string> removed;
            rt.ReplaceMulti(segments, replacement, &removed);
            break;
        }
        case 3: {
            RichText copy;
            int offset = s.Number();
            int length = s.Number();
            rt.CopyTo(copy, offset, length);
            Check(copy);
            break;
        }
        case 4: {
            int pos = 0, steps = 0;
            std::string text, font;
            PixbufRef pixbuf;
            GdkColor color{}, bkg{};
            bool bold, italic, underline, strike, lineEnd;
            const bool stop = s.Byte() & 1;
            while (rt.GetNextSegment(pos, text, pixbuf, font, color, bkg, bold, italic, underline, strike, lineEnd,
                                     stop) &&
                   pos >= 0)
                if (++steps > 10000)
                    abort();
            break;
        }
        case 5: {
            int start, end;
            rt.GetLineRangeFromOffset(s.Number(), start, end);
            int offset = s.Number();
            int length = s.Number();
            rt.AnyTextAtOffset(offset, length);
            rt.GetTextAtOffset(offset, length);
            rt.GetOffsetFromTextPos(s.Number(), s.Byte() & 1);
            break;
        }
        default:
            rt.InsertPicture(s.Number(), PixInfo());
            break;
        }
        Check(rt);
    }
    return 0;
}
