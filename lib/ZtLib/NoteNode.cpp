// Note, data record, attachment and custom property.
#include "NoteNode.h"
#include "StringUtf8.h"

#include "formats/FormatIODynamicBase.h"
#include "logger.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr GdkColor kDefaultTextColor = {0, 0, 0, 0};
// 16-bit components 0x00FF, not 0xFFFF. The formats store the high byte of
// each, so a file that stores this default (SQLite rows always do) holds
// #000000: what it is at 8-bit precision; it reads back with 0 channels.
constexpr GdkColor kDefaultBkgColor = {0xFF, 0x00FF, 0x00FF, 0};

// A moved-from std::string is only "valid but unspecified"; the model
// promises empty strings after a move.
void ClearMovedFromStrings(NoteNode& node)
{
    node.strID.clear();
    node.strParentID.clear();
    node.strCloneOfID.clear();
    node.strTitle.clear();
    node.strHash.clear();
    node.strHashHtml.clear();
    node.strIconInfo.clear();
    node.strCustomFont.clear();
}

}  // namespace

// ---------------------------------------------------------------- AttInfo

AttInfo::AttInfo(const AttInfo& other)
{
    *this = other;
}

AttInfo& AttInfo::operator=(const AttInfo& other)
{
    if (this == &other)
        return *this;
    strTitle = other.strTitle;
    try {
        strData = other.strData;
    } catch (const std::bad_alloc&) {
        xLog(LOG_INFO, "ERROR: Failed to alloc buffer for attachment data\n");
    }
    strHash = other.strHash;
    strCode = other.strCode;
    strTarget = other.strTarget;
    nAux = other.nAux;
    nSize = other.nSize;
    return *this;
}

bool AttInfo::operator==(const AttInfo& other) const
{
    if (!strCode.empty() && !other.strCode.empty())
        return strCode == other.strCode;
    return strTitle == other.strTitle && strHash == other.strHash && nSize == other.nSize && strCode == other.strCode;
}

// ---------------------------------------------------------------- NoteNode

NoteNode::NoteNode()
    : colorText(kDefaultTextColor),
      colorBkg(kDefaultBkgColor),
      colorNoteBkg(kDefaultBkgColor),
      nDateCreated(0),
      nDateModified(0),
      nPos(-1),
      nIconType(-2),
      nViewState1(0),
      nViewState2(0),
      nSelStart(0),
      nSelEnd(0),
      nScrollPos(0),
      bHasAttachments(0),
      bFinished(0),
      bExpanded(0),
      bMarked(0),
      bReadOnly(0),
      bTemplate(0),
      bUseCustomTxtColor(0),
      bUseCustomBkgColor(0),
      bUseCustomFont(0),
      bUseCustomNoteBkgColor(0)
{
}

NoteNode::NoteNode(const NoteNode& other) : NoteNode()
{
    strID = other.strID;
    strParentID = other.strParentID;
    nPos = other.nPos;
    CopyState(other);
    pHtmlBlock = other.pHtmlBlock;
}

NoteNode::NoteNode(NoteNode&& other) noexcept
    : strID(std::move(other.strID)),
      strParentID(std::move(other.strParentID)),
      strCloneOfID(std::move(other.strCloneOfID)),
      strTitle(std::move(other.strTitle)),
      strHash(std::move(other.strHash)),
      strHashHtml(std::move(other.strHashHtml)),
      strIconInfo(std::move(other.strIconInfo)),
      strCustomFont(std::move(other.strCustomFont)),
      pData(std::move(other.pData)),
      pHtmlBlock(std::move(other.pHtmlBlock))
{
    CopyScalars(other);
    ClearMovedFromStrings(other);
}

NoteNode& NoteNode::operator=(const NoteNode& other)
{
    if (this == &other)
        return *this;
    strID = other.strID;
    strParentID = other.strParentID;
    nPos = other.nPos;
    CopyState(other);
    pHtmlBlock = other.pHtmlBlock;
    return *this;
}

NoteNode& NoteNode::operator=(NoteNode&& other) noexcept
{
    if (this == &other)
        return *this;
    pData = std::move(other.pData);
    pHtmlBlock = std::move(other.pHtmlBlock);
    strID = std::move(other.strID);
    strParentID = std::move(other.strParentID);
    strCloneOfID = std::move(other.strCloneOfID);
    strTitle = std::move(other.strTitle);
    strHash = std::move(other.strHash);
    strHashHtml = std::move(other.strHashHtml);
    strIconInfo = std::move(other.strIconInfo);
    strCustomFont = std::move(other.strCustomFont);
    CopyScalars(other);
    ClearMovedFromStrings(other);
    return *this;
}

NoteNode::~NoteNode() = default;

void NoteNode::CopyScalars(const NoteNode& other)
{
    colorText = other.colorText;
    colorBkg = other.colorBkg;
    colorNoteBkg = other.colorNoteBkg;
    nDateCreated = other.nDateCreated;
    nDateModified = other.nDateModified;
    nPos = other.nPos;
    nIconType = other.nIconType;
    nViewState1 = other.nViewState1;
    nViewState2 = other.nViewState2;
    nSelStart = other.nSelStart;
    nSelEnd = other.nSelEnd;
    nScrollPos = other.nScrollPos;
    bHasAttachments = other.bHasAttachments;
    bFinished = other.bFinished;
    bExpanded = other.bExpanded;
    bMarked = other.bMarked;
    bReadOnly = other.bReadOnly;
    bTemplate = other.bTemplate;
    bUseCustomTxtColor = other.bUseCustomTxtColor;
    bUseCustomBkgColor = other.bUseCustomBkgColor;
    bUseCustomFont = other.bUseCustomFont;
    bUseCustomNoteBkgColor = other.bUseCustomNoteBkgColor;
}

void NoteNode::Clear(bool keepView)
{
    if (pData) {
        pData->richText.Clear();
        pData->lstAttachments.clear();
    }
    if (!keepView) {
        nSelStart = 0;
        nSelEnd = 0;
        nScrollPos = 0;
    }
    nViewState1 = 0;
    nViewState2 = 0;
}

bool NoteNode::IsEmpty(bool ignoreTask) const
{
    if (!pData)
        return !bHasAttachments;
    return pData->richText.IsEmpty() && !bHasAttachments && pData->lstAttachments.empty() &&
           pData->lstProperties.empty() && (ignoreTask || !pData->task.bEnabled);
}

void NoteNode::SetTitle(const char* title)
{
    if (title)
        strTitle = title;
    else
        strTitle.clear();
}

void NoteNode::SetKeywords(const char* keywords)
{
    EnsureDataAllocated();
    pData->strKeywords = keywords;
}

void NoteNode::SetSourceLanguage(const char* name)
{
    EnsureDataAllocated();
    pData->strSourceLanguage = name;
}

void NoteNode::EnsureDataAllocated()
{
    if (!pData)
        pData = std::make_unique<NoteNodeData>();
}

void NoteNode::CopyData(const NoteNode& other)
{
    if (this == &other)
        return;
    nIconType = other.nIconType;
    strIconInfo = other.strIconInfo;
    if (other.pData) {
        EnsureDataAllocated();
        NoteNodeData& to = *pData;
        const NoteNodeData& from = *other.pData;
        to.richText = from.richText;
        to.task = from.task;
        to.link = from.link;
        to.lstProperties = from.lstProperties;
        to.strSourceLanguage = from.strSourceLanguage;
        to.strKeywords = from.strKeywords;
        to.lstAttachments = from.lstAttachments;
    } else {
        pData.reset();
    }
    strHash = other.strHash;
    strHashHtml = other.strHashHtml;
    nSelStart = other.nSelStart;
    nSelEnd = other.nSelEnd;
    nScrollPos = other.nScrollPos;
    bFinished = other.bFinished;
    bHasAttachments = other.bHasAttachments;
    bReadOnly = other.bReadOnly;
    bTemplate = other.bTemplate;
    strCloneOfID = other.strCloneOfID;
    bUseCustomTxtColor = other.bUseCustomTxtColor;
    bUseCustomBkgColor = other.bUseCustomBkgColor;
    bUseCustomFont = other.bUseCustomFont;
    bUseCustomNoteBkgColor = other.bUseCustomNoteBkgColor;
    colorText = other.colorText;
    colorBkg = other.colorBkg;
    colorNoteBkg = other.colorNoteBkg;
    strCustomFont = other.strCustomFont;
}

void NoteNode::CopyState(const NoteNode& other)
{
    if (this == &other)
        return;
    nDateCreated = other.nDateCreated;
    nDateModified = other.nDateModified;
    strTitle = other.strTitle;
    nSelStart = other.nSelStart;
    nSelEnd = other.nSelEnd;
    nScrollPos = other.nScrollPos;
    bExpanded = other.bExpanded;
    bMarked = other.bMarked;
    nViewState1 = other.nViewState1;
    nViewState2 = other.nViewState2;
    CopyData(other);
}

// ---------------------------------------------------------------- FixFormatting

void NoteNode::FixFormatting(FormatIO_Base* format)
{
    if (!pData)
        return;
    FixFormattingTags();
    FixPictures(format);
}

namespace {

// Tags that FindClosingTag/FindOpeningTag pair with each other share a key:
// the begin type of their family plus what MatchTag compares for it.
int TagFamily(const FmtInfo& tag)
{
    return FmtInfo::IsBeginType(tag.nType) ? tag.nType : tag.nType - 1;
}

bool SamePairKey(const FmtInfo& a, const FmtInfo& b)
{
    const int family = TagFamily(a);
    if (family != TagFamily(b))
        return false;
    switch (family) {
    case FMT_COLOR_BEGIN:
    case FMT_BKG_COLOR_BEGIN:
        return a.color.red == b.color.red && a.color.green == b.color.green && a.color.blue == b.color.blue;
    case FMT_FONT_BEGIN:
        return a.strFont == b.strFont;
    case FMT_LINE_SPACING_BEGIN:
    case FMT_TEXT_INDENT_BEGIN:
        return a.nValue == b.nValue;
    default:
        return true;
    }
}

size_t PairKeyHash(const FmtInfo& tag)
{
    const int family = TagFamily(tag);
    uint64_t h = static_cast<uint32_t>(family);
    switch (family) {
    case FMT_COLOR_BEGIN:
    case FMT_BKG_COLOR_BEGIN:
        h ^= (uint64_t(tag.color.red) << 16 | uint64_t(tag.color.green) << 32 | uint64_t(tag.color.blue) << 48);
        break;
    case FMT_FONT_BEGIN:
        h ^= std::hash<std::string>{}(tag.strFont) << 8;
        break;
    case FMT_LINE_SPACING_BEGIN:
    case FMT_TEXT_INDENT_BEGIN:
        h ^= uint64_t(static_cast<uint32_t>(tag.nValue)) << 24;
        break;
    default:
        break;
    }
    h *= 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(h ^ (h >> 31));
}

// Numbers the pair keys of the tags (0, 1, ... in order of first use) into
// keyOf. slots is the scratch of an
// open-addressing table of tag indexes (a power of two, at least twice the
// tag count) that keeps every lookup short.
void NumberPairKeys(const FmtInfoList& tags, int* keyOf, int* slots, size_t size)
{
    std::fill(slots, slots + size, -1);  // index of the first tag with the key
    int keys = 0;
    for (size_t k = 0; k < tags.size(); ++k) {
        size_t slot = PairKeyHash(tags[k]) & (size - 1);
        while (slots[slot] >= 0 && !SamePairKey(tags[static_cast<size_t>(slots[slot])], tags[k]))
            slot = (slot + 1) & (size - 1);
        if (slots[slot] < 0) {
            slots[slot] = static_cast<int>(k);
            keyOf[k] = keys++;
        } else {
            keyOf[k] = keyOf[slots[slot]];
        }
    }
}

bool IsUnneededSpacing(const FmtInfo& tag)
{
    return (tag.nType == FMT_LINE_SPACING_BEGIN || tag.nType == FMT_LINE_SPACING_END) && tag.nValue == 100;
}

// The kinds whose pair key includes the value a tag carries (SamePairKey).
bool HasPairValue(int family)
{
    return family == FMT_COLOR_BEGIN || family == FMT_BKG_COLOR_BEGIN || family == FMT_FONT_BEGIN ||
           family == FMT_LINE_SPACING_BEGIN || family == FMT_TEXT_INDENT_BEGIN;
}

// Whether the repair keeps every tag, decided in one pass without scratch:
// that is when the tags of each pair key alternate begin, end, begin, ...
// and end with an end (a begin's next tag of its key is then its end, an
// end's last kept one its begin). False also when it cannot tell: type codes
// outside the families counted here, or more keys with values than it
// keeps track of.
bool TagsAlreadyPaired(const FmtInfoList& tags)
{
    constexpr int kFamilies = 64;
    constexpr size_t kValuedKeys = 16;
    struct tValuedKey {
        const FmtInfo* pTag;
        bool bOpen;
    };
    bool openFamily[kFamilies] = {};
    tValuedKey valued[kValuedKeys];
    size_t valuedCount = 0;
    int open = 0;
    for (const FmtInfo& tag : tags) {
        if (tag.nType < 1 || tag.nType >= kFamilies || IsUnneededSpacing(tag))
            return false;
        const int family = TagFamily(tag);
        bool* state = &openFamily[family];
        if (HasPairValue(family)) {
            size_t k = 0;
            while (k < valuedCount && !SamePairKey(*valued[k].pTag, tag))
                k++;
            if (k == valuedCount) {
                if (valuedCount == kValuedKeys)
                    return false;
                valued[valuedCount++] = tValuedKey{&tag, false};
            }
            state = &valued[k].bOpen;
        }
        const bool begin = FmtInfo::IsBeginType(tag.nType);
        if (*state == begin)
            return false;
        *state = begin;
        open += begin ? 1 : -1;
    }
    return open == 0;
}

// Whether FixPictures keeps every picture: offsets rising, inside the content.
bool PicturesInPlace(const RichText& rt)
{
    if (rt.lstPictures.empty())
        return true;
    const int64_t chars = rt.nTextLength >= 0 ? rt.nTextLength : Utf8CharCount(rt.strText);
    const int64_t total = std::min<int64_t>(chars + static_cast<int64_t>(rt.lstPictures.size()), INT_MAX);
    int64_t last = -1;
    for (const PixInfo& picture : rt.lstPictures) {
        if (picture.nOffset < 0 || picture.nOffset >= total || picture.nOffset <= last)
            return false;
        last = picture.nOffset;
    }
    return true;
}

}  // namespace

bool NoteNode::IsFormattingSettled() const
{
    return !pData || (TagsAlreadyPaired(pData->richText.lstFmt) && PicturesInPlace(pData->richText));
}

void NoteNode::FixFormattingTags()
{
    FmtInfoList& tags = pData->richText.lstFmt;
    // Saved and repaired notes are already paired: one pass tells.
    if (TagsAlreadyPaired(tags))
        return;
    // Types below 1 do not pair by family; they take the plain removal walk.
    for (const FmtInfo& tag : tags) {
        if (tag.nType < 1) {
            FixFormattingTagsSlow();
            return;
        }
    }
    // One pass with the same outcome and log lines as removing tags one by one
    // (client notes can hold tens of thousands of tags; removal by erase and a
    // scan per tag was quadratic). The forward search of tag i only sees tags
    // not yet examined, so the next tag of its key decides; the backward search
    // sees the kept tags before it, so the last kept tag of its key decides.
    const size_t n = tags.size();
    if (n == 0)
        return;
    size_t slots = 16;
    while (slots < 2 * n)
        slots *= 2;
    // One block of scratch: the key of each tag, the next tag with the same
    // key, the type of the last kept tag of each key (0, no type of this
    // walk, while none is kept), whether each tag stays, and the key table.
    std::vector<int> scratch(4 * n + slots);
    int* keyOf = scratch.data();
    int* nextSameKey = keyOf + n;
    int* lastKeptType = nextSameKey + n;
    int* keep = lastKeptType + n;
    NumberPairKeys(tags, keyOf, keep + n, slots);
    // The later tag of each key while walking back: the table is free again.
    int* later = keep + n;
    std::fill(later, later + n, -1);
    for (size_t k = n; k-- > 0;) {
        nextSameKey[k] = later[keyOf[k]];
        later[keyOf[k]] = static_cast<int>(k);
    }
    int removed = 0;
    for (size_t i = 0; i < n; ++i) {
        const FmtInfo& tag = tags[i];
        const int idx = static_cast<int>(i) - removed;  // its index in the shrinking list
        const int partner = FmtInfo::IsBeginType(tag.nType) ? tag.nType + 1 : tag.nType - 1;
        if (IsUnneededSpacing(tag)) {
            xLog(LOG_INFO, "Removed spacing tag at idx: %d\n", idx);
        } else if (FmtInfo::IsBeginType(tag.nType)) {
            const int next = nextSameKey[i];
            if (next >= 0 && tags[static_cast<size_t>(next)].nType == partner) {
                keep[i] = 1;
                lastKeptType[keyOf[i]] = tag.nType;
                continue;
            }
            xLog(LOG_INFO, "Removed unterminated start tag at idx:%d (%s, offset:%d)\n", idx,
                 FmtInfoList::GetTagName(tag.nType).c_str(), tag.nOffset);
        } else {
            int& last = lastKeptType[keyOf[i]];
            if (last == partner) {
                keep[i] = 1;
                last = tag.nType;
                continue;
            }
            xLog(LOG_INFO, "Removed end tag without start at idx:%d (%s, offset:%d)\n", idx,
                 FmtInfoList::GetTagName(tag.nType).c_str(), tag.nOffset);
        }
        ++removed;
    }
    if (removed == 0)
        return;
    size_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        if (keep[i]) {
            if (out != i)
                tags[out] = std::move(tags[i]);
            ++out;
        }
    }
    tags.resize(out);
}

void NoteNode::FixFormattingTagsSlow()
{
    FmtInfoList& tags = pData->richText.lstFmt;
    size_t i = 0;
    // After a removal the tag now at i is examined next, so every pass either
    // shrinks the list or advances i: the walk ends.
    while (i < tags.size()) {
        const FmtInfo& tag = tags[i];
        const int idx = static_cast<int>(i);
        if (IsUnneededSpacing(tag)) {
            xLog(LOG_INFO, "Removed spacing tag at idx: %d\n", idx);
        } else if (FmtInfo::IsBeginType(tag.nType)) {
            if (tags.FindClosingTag(idx) >= 0) {
                ++i;
                continue;
            }
            xLog(LOG_INFO, "Removed unterminated start tag at idx:%d (%s, offset:%d)\n", idx,
                 FmtInfoList::GetTagName(tag.nType).c_str(), tag.nOffset);
        } else {
            if (tags.FindOpeningTag(idx) >= 0) {
                ++i;
                continue;
            }
            xLog(LOG_INFO, "Removed end tag without start at idx:%d (%s, offset:%d)\n", idx,
                 FmtInfoList::GetTagName(tag.nType).c_str(), tag.nOffset);
        }
        tags.Remove(idx);
    }
}

void NoteNode::FixPictures(FormatIO_Base* format)
{
    RichText& rt = pData->richText;
    if (rt.lstPictures.empty())
        return;
    FormatIO_DynamicBase* dynamic = nullptr;
    if (format && format->IsDynamic())
        dynamic = dynamic_cast<FormatIO_DynamicBase*>(format);

    int total = rt.GetTotalLength();
    size_t j = 0;
    while (j < rt.lstPictures.size()) {
        const int idx = static_cast<int>(j);
        const int offset = rt.lstPictures[j].nOffset;
        if (offset < 0 || offset >= total) {
            xLog(LOG_WARNING, "AutoFix - remove pix #%d having invalid offset (%d/%d)\n", idx + 1, offset, total);
        } else if (j > 0 && offset <= rt.lstPictures[j - 1].nOffset) {
            xLog(LOG_WARNING,
                 "AutoFix - remove pix #%d with same or smaller offset than preceeding image "
                 "(%d, %d, total=%d)\n",
                 idx + 1, offset, rt.lstPictures[j - 1].nOffset, total);
        } else {
            ++j;
            continue;
        }
        if (dynamic)
            dynamic->OnNodePixRemoved(*this, idx);
        rt.lstPictures.Remove(idx, false);
        // The removed picture was one character of content at its offset.
        // An offset outside the content means no character existed there.
        if (offset >= 0 && offset < total) {
            rt.lstFmt.OnTxtDelete(offset, 1);
            rt.lstLinks.OnTxtDelete(offset, 1);
            rt.lstAnchors.OnTxtDelete(offset, 1);
        }
        --total;
    }
    rt.nTextLength = -1;
}

void LogNoteTitle(const NoteNode& note)
{
    xLog(LOG_TRACE, "Note (%s) title: '%s'\n", note.strID.c_str(), note.strTitle.c_str());
}
