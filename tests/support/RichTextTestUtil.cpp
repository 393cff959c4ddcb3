/*
 * Turns a short string into a RichText and back, so that editing tests can compare whole documents
 * as text. Offsets count characters, and a picture takes one position although it is absent from
 * the text: "a#b" is stored as the text "ab" with a picture at offset 1, three positions in total.
 * The builders, the printer and the invariant check all rely on this counting.
 */
#include "support/RichTextTestUtil.h"

#include "StringUtf8.h"
#include "support/FmtTestUtil.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sstream>

const std::string& RichTestPng()
{
    // Encoded once, on the first call; the returned reference stays valid until the program exits.
    static const std::string png = [] {
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2);
        gdk_pixbuf_fill(pixbuf, 0xff0000ff);
        gchar* buffer = nullptr;
        gsize size = 0;
        // The option list is variadic, so its end marker needs a pointer type; a plain 0 could be
        // passed as an int.
        gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, static_cast<char*>(nullptr));
        g_object_unref(pixbuf);
        std::string bytes(buffer, size);
        g_free(buffer);
        return bytes;
    }();
    return png;
}

RichText RichMake(const std::string& content, bool decoded)
{
    RichText rt;
    std::string text;
    int offset = 0;
    // i moves by bytes and offset by characters. In "é#" the picture is found at byte 2 but gets
    // offset 1.
    for (size_t i = 0; i < content.size(); i += Utf8CharLen(content, i), ++offset) {
        if (content[i] != '#') {
            text.append(content, i, Utf8CharLen(content, i));
            continue;
        }
        PixInfo pix;
        pix.strData = RichTestPng();
        pix.bPNG = true;
        pix.nOffset = offset;
        pix.strName = "p" + std::to_string(offset);
        if (decoded)
            pix.pPixbuf = PixbufRef::Adopt(PixInfo::LoadFromBuffer(pix.strData.data(), pix.strData.size(), -1, -1));
        rt.lstPictures.Push(pix);
    }
    rt.SetText(text);
    return rt;
}

RichText RichMakeWith(const std::string& content, const std::vector<LinkInfo>& links, const std::vector<int>& anchors,
                      const std::string& tags)
{
    RichText rt = RichMake(content);
    for (const LinkInfo& link : links)
        rt.lstLinks.Append(link, 0);
    // Anchors are added in the order given, so callers pass ascending offsets to get a text that
    // meets the invariants.
    for (int a : anchors)
        rt.lstAnchors.Push(AnchorInfo{"n" + std::to_string(a), a});
    rt.lstFmt = FmtParse(tags);
    return rt;
}

std::string RichDescribe(RichText& rt)
{
    std::ostringstream out;
    const int total = rt.GetTotalLength();
    size_t byte = 0;
    size_t pic = 0;
    for (int offset = 0; offset < total; ++offset) {
        // Just the next picture is compared, which relies on ascending offsets: with pictures at 3
        // and then 1, the second would never be printed.
        if (pic < rt.lstPictures.size() && rt.lstPictures[pic].nOffset == offset) {
            out << '#';
            ++pic;
            continue;
        }
        // byte moves past characters alone, since pictures take up no bytes in strText.
        int len = Utf8CharLen(rt.strText, byte);
        out << rt.strText.substr(byte, len);
        byte += len;
    }
    for (const LinkInfo& link : rt.lstLinks)
        out << " L" << link.nOffset << '+' << link.nLength;
    for (const AnchorInfo& anchor : rt.lstAnchors)
        out << " A" << anchor.nOffset;
    if (!rt.lstFmt.IsEmpty())
        out << " F:" << FmtDescribe(rt.lstFmt);
    return out.str();
}

std::string RichCheckInvariants(RichText& rt)
{
    std::ostringstream problem;
    const int chars = Utf8CharCount(rt.strText);
    // A negative cached length means the count is stale, so there is nothing to compare.
    if (rt.nTextLength >= 0 && rt.nTextLength != chars)
        problem << "cached length " << rt.nTextLength << " but " << chars << " characters; ";
    const int total = chars + static_cast<int>(rt.lstPictures.size());
    // Starting at -1 and testing with <= makes the order strict: two pictures cannot share a
    // position. Links, anchors and tags below start at INT_MIN and test with <, so equal offsets
    // pass there.
    int prev = -1;
    for (const PixInfo& pix : rt.lstPictures) {
        if (pix.nOffset <= prev || pix.nOffset < 0 || pix.nOffset >= total)
            problem << "picture at " << pix.nOffset << " (total " << total << "); ";
        prev = pix.nOffset;
    }
    prev = INT_MIN;
    for (const LinkInfo& link : rt.lstLinks) {
        // The sum is made in 64 bits, because a damaged offset and length could overflow an int
        // and slip past the check.
        if (link.nOffset < prev || link.nOffset < 0 || link.nLength < 0 ||
            static_cast<int64_t>(link.nOffset) + link.nLength > total)
            problem << "link " << link.nOffset << '+' << link.nLength << " (total " << total << "); ";
        prev = link.nOffset;
    }
    prev = INT_MIN;
    for (const AnchorInfo& anchor : rt.lstAnchors) {
        // An anchor may stand at the very end: with a total of 2, offset 2 is valid for an anchor
        // but not for a picture.
        if (anchor.nOffset < prev || anchor.nOffset < 0 || anchor.nOffset > total)
            problem << "anchor " << anchor.nOffset << " (total " << total << "); ";
        prev = anchor.nOffset;
    }
    std::string fmt = FmtCheckInRange(rt.lstFmt, total);
    if (!fmt.empty())
        problem << "tags: " << fmt << "; ";
    prev = INT_MIN;
    for (const FmtInfo& tag : rt.lstFmt) {
        if (tag.nOffset < prev) {
            problem << "tags out of offset order: " << FmtDescribe(rt.lstFmt) << "; ";
            // One report is enough, as the message already prints the whole tag list.
            break;
        }
        prev = tag.nOffset;
    }
    return problem.str();
}
