// Fingerprints of the note blocks the native HTML writer keeps (see the
// header): the keyed hash and the list of what a block is made from.

#include "formats/FormatIOHtml_BlockCache.h"

#include "FmtInfo.h"
#include "LinkInfo.h"
#include "NoteNode.h"
#include "PixInfo.h"
#include "RichText.h"
#include "logger.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <random>

namespace {

__extension__ typedef unsigned __int128 tU128;

constexpr int kKeyCount = 8;

struct tHashKeys {
    uint64_t k[kKeyCount];
};

// Random keys, drawn once per process: what a client sends cannot be tuned
// to the keys of the process that hashes it.
tHashKeys MakeKeys()
{
    tHashKeys keys{};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(keys.k), sizeof(keys.k)) != 1) {
        xLog(LOG_WARNING, "Note block keys: no random bytes from the library, using the system source\n");
        std::random_device device;
        std::seed_seq seq{device(), device(), device(), device(),
                          static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
        std::mt19937_64 generator(seq);
        for (uint64_t& key : keys.k)
            key = generator();
    }
    return keys;
}

const tHashKeys& Keys()
{
    static const tHashKeys keys = MakeKeys();
    return keys;
}

// The 128-bit product folded to 64 bits: every bit of either factor reaches
// every bit of the result, in a way that depends on the other factor.
inline uint64_t Mum(uint64_t a, uint64_t b)
{
    const tU128 product = static_cast<tU128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// Byte order does not matter: a fingerprint is compared, never stored.
inline uint64_t Read64(const unsigned char* p)
{
    uint64_t value;
    std::memcpy(&value, p, sizeof(value));
    return value;
}

// The last 0 to 8 bytes, zero-padded; the length is hashed separately.
inline uint64_t ReadTail(const unsigned char* p, size_t len)
{
    uint64_t value = 0;
    std::memcpy(&value, p, len);
    return value;
}

inline uint64_t Avalanche(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

uint64_t PackInts(int a, int b)
{
    return static_cast<uint64_t>(static_cast<uint32_t>(a)) | static_cast<uint64_t>(static_cast<uint32_t>(b)) << 32;
}

// Pictures with encoded bytes only: the others are encoded from pixels.
bool AddPictures(NoteBlockHasher& hasher, const PictureList& pictures)
{
    hasher.AddU64(pictures.size());
    for (const PixInfo& picture : pictures) {
        if (picture.strData.empty())
            return false;
        hasher.AddString(picture.strData);
        hasher.AddString(picture.strName);
        hasher.AddU64(PackInts(picture.nOffset, picture.bPNG ? 1 : 0));
    }
    return true;
}

void AddFormatting(NoteBlockHasher& hasher, const FmtInfoList& tags)
{
    hasher.AddU64(tags.size());
    for (const FmtInfo& tag : tags) {
        hasher.AddU64(PackInts(tag.nType, tag.nOffset));
        hasher.AddU64(static_cast<uint64_t>(tag.color.red) | static_cast<uint64_t>(tag.color.green) << 16 |
                      static_cast<uint64_t>(tag.color.blue) << 32);
        hasher.AddU64(static_cast<uint32_t>(tag.nValue));
        hasher.AddString(tag.strFont);
    }
}

inline void Prefetch(const void* p)
{
    __builtin_prefetch(p);
}

// The strings a note's links point to: fetched together before the links are
// hashed one after the other.
void PrefetchLinks(const LinkInfoList& links)
{
    for (const LinkInfo& link : links) {
        Prefetch(link.strURL.data());
        Prefetch(link.strNoteID.data());
    }
}

// A file link may be written relative to the folders of the document and
// of the file written: only notes with one depend on them.
void AddLinks(NoteBlockHasher& hasher, const LinkInfoList& links, uint64_t folders)
{
    PrefetchLinks(links);
    hasher.AddU64(links.size());
    for (const LinkInfo& link : links) {
        if (link.strURL.compare(0, 7, "file://") == 0)
            hasher.AddU64(folders);
        hasher.AddString(link.strURL);
        hasher.AddString(link.strNoteID);
        hasher.AddU64(PackInts(link.nOffset, link.nLength));
        hasher.AddU64(link.bRelative ? 1 : 0);
    }
}

void AddAnchors(NoteBlockHasher& hasher, const AnchorInfoList& anchors)
{
    hasher.AddU64(anchors.size());
    for (const AnchorInfo& anchor : anchors) {
        hasher.AddString(anchor.strName);
        hasher.AddU64(static_cast<uint32_t>(anchor.nOffset));
    }
}

void AddAttachments(NoteBlockHasher& hasher, const NoteNode& note)
{
    if (!note.pData) {
        hasher.AddU64(0);
        return;
    }
    const std::vector<AttInfo>& attachments = note.pData->lstAttachments;
    hasher.AddU64(attachments.size());
    for (const AttInfo& att : attachments) {
        hasher.AddString(att.strTitle);
        hasher.AddString(att.strData);
        hasher.AddString(att.strHash);
        hasher.AddString(att.strCode);
        hasher.AddString(att.strTarget);
        hasher.AddU64(static_cast<uint32_t>(att.nSize));
    }
}

// A note without a data record is written as one with an empty one.
bool AddRichText(NoteBlockHasher& hasher, const NoteNode& note, uint64_t folders)
{
    static const RichText s_empty;
    const RichText& text = note.pData ? note.pData->richText : s_empty;
    hasher.AddString(text.strText);
    AddFormatting(hasher, text.lstFmt);
    AddLinks(hasher, text.lstLinks, folders);
    AddAnchors(hasher, text.lstAnchors);
    return AddPictures(hasher, text.lstPictures);
}

}  // namespace

uint64_t NoteBlockHash(const void* data, size_t len)
{
    const tHashKeys& keys = Keys();
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t left = len;
    uint64_t h = keys.k[0] ^ len;
    if (left >= 64) {
        // Four lanes of 16 bytes a step, independent of each other, so the
        // multiplies overlap.
        uint64_t lane0 = keys.k[0], lane1 = keys.k[1], lane2 = keys.k[2], lane3 = keys.k[3];
        do {
            lane0 = Mum(Read64(p) ^ keys.k[4], Read64(p + 8) ^ lane0);
            lane1 = Mum(Read64(p + 16) ^ keys.k[5], Read64(p + 24) ^ lane1);
            lane2 = Mum(Read64(p + 32) ^ keys.k[6], Read64(p + 40) ^ lane2);
            lane3 = Mum(Read64(p + 48) ^ keys.k[7], Read64(p + 56) ^ lane3);
            p += 64;
            left -= 64;
        } while (left >= 64);
        h = Mum(lane0 ^ keys.k[4], lane1 ^ h) ^ Mum(lane2 ^ keys.k[5], lane3 ^ keys.k[6]);
    }
    while (left >= 16) {
        h = Mum(Read64(p) ^ keys.k[5], Read64(p + 8) ^ h);
        p += 16;
        left -= 16;
    }
    if (left > 8)
        h = Mum(Read64(p) ^ keys.k[6], ReadTail(p + 8, left - 8) ^ h);
    else if (left > 0)
        h = Mum(ReadTail(p, left) ^ keys.k[7], h ^ keys.k[1]);
    return Avalanche(Mum(h ^ keys.k[2], len ^ keys.k[3]));
}

NoteBlockHasher::NoteBlockHasher(uint64_t context) : m_pKeys(Keys().k), m_nState(m_pKeys[1])
{
    if (context)
        AddU64(context);
}

void NoteBlockHasher::Mix(uint64_t a, uint64_t b)
{
    m_nState = Mum(a ^ m_pKeys[6], b ^ m_nState);
}

void NoteBlockHasher::AddBytes(const void* data, size_t len)
{
    // Up to this many bytes go in as words: cheaper than a call of the bulk
    // hash with its set-up and final mixing, and most strings of a note (IDs,
    // fonts, URLs) are this short.
    constexpr size_t kWordBytes = 32;
    AddU64(len);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    if (len > kWordBytes) {
        AddU64(NoteBlockHash(p, len));
        return;
    }
    for (; len >= 8; p += 8, len -= 8)
        AddU64(Read64(p));
    if (len > 0)
        AddU64(ReadTail(p, len));
}

uint64_t NoteBlockHasher::Finish() const
{
    const uint64_t last = (m_nWords & 1) ? m_nPending : 0;
    const uint64_t h = Mum(last ^ m_pKeys[4], m_nState ^ m_pKeys[5]);
    return Avalanche(Mum(h ^ m_pKeys[2], m_nWords ^ m_pKeys[3]));
}

bool NoteBlockFingerprint(uint64_t context, uint64_t folders, const NoteNode* attNote, const NoteNode* textNote,
                          uint64_t& fingerprint)
{
    NoteBlockHasher hasher(context);
    hasher.AddU64((attNote ? 1u : 0u) | (textNote ? 2u : 0u));
    if (attNote) {
        hasher.AddString(attNote->strID);
        AddAttachments(hasher, *attNote);
    }
    if (textNote) {
        hasher.AddString(textNote->strID);
        if (!AddRichText(hasher, *textNote, folders))
            return false;
    }
    fingerprint = hasher.Finish();
    return true;
}

void PrefetchNoteBlockInputs(const NoteNode& note, int stage)
{
    if (stage == 0) {
        Prefetch(note.pData.get());
        Prefetch(note.pHtmlBlock.get());
        Prefetch(note.strID.data());
        return;
    }
    if (note.pHtmlBlock) {
        Prefetch(note.pHtmlBlock->strContents.data());
        Prefetch(note.pHtmlBlock->strAttachments.data());
    }
    Prefetch(note.strTitle.data());
    if (!note.pData)
        return;
    const RichText& text = note.pData->richText;
    Prefetch(text.strText.data());
    Prefetch(text.lstFmt.data());
    Prefetch(text.lstLinks.data());
    Prefetch(text.lstPictures.data());
    Prefetch(note.pData->lstAttachments.data());
}
