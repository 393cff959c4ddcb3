/*
 * Reads and writes the encrypted container: a header with a magic, a version tag, a salt and a
 * password digest, followed by a body enciphered under the password. Reading walks the header in
 * file order, compares the digest before it deciphers anything, and then takes the body as plain
 * enciphered text or as an enciphered zlib stream, depending on the version. Writing compresses
 * first, enciphers next and puts the header in front. The static functions work on strings passed
 * in; the member functions for saving supply the object's password, version and reserved bytes, so
 * SetPassword has to come before a save.
 */
#include "formats/FormatIOEncHtml.h"

#include "SHA1.h"
#include "formats/FormatIOContainer.h"
#include "logger.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace {

// Comparisons and writes take their lengths from kMagicLen and kTagLen, so these texts and those
// constants must change together.
const char kMagic[] = "TARVOLIX";
const char kTag3[] = "enc3";
const char kTag2[] = "enc2";

// SHA-1 of the password, followed in version 3 by the salt bytes as they
// stand in the file.
void PasswordDigest(const std::string& password, const unsigned char* salt,
                    unsigned char digest[FormatIO_EncHTML::kDigestLen])
{
    std::string salted = password;
    if (salt) {
        // Reads the salt low byte first, the order in which SaltPassword appends it, so the file's
        // four bytes reach the hash unchanged: 01 02 00 00 becomes 513 and is appended as 01 02 00
        // 00.
        const int value =
            (int)((uint32_t)salt[0] | ((uint32_t)salt[1] << 8) | ((uint32_t)salt[2] << 16) | ((uint32_t)salt[3] << 24));
        FormatIO_EncHTML::SaltPassword(salted, value);
    }
    CSHA1 sha;
    sha.Reset();
    sha.Update(reinterpret_cast<const unsigned char*>(salted.data()), (unsigned long)salted.size());
    sha.Final();
    sha.GetHash(digest);
    // The copy holds the password in plain form.
    ZtContainer::Wipe(salted);
}

// The fields before the reserved bytes: magic, version tag, salt, digest.
struct tKeyFields {
    // Version 1 has no tag, so it is what remains when neither tag is found.
    int version = 1;
    // Both pointers point into the file string given to ReadKeyFields and are valid only as long
    // as it is unchanged.
    const unsigned char* salt = nullptr;  // version 3 only
    const unsigned char* digest = nullptr;
    size_t end = 0;  // offset just behind the digest
};

// Reads the fields up to the stored digest. LOAD_OK or LOAD_PARSE_ERROR.
int ReadKeyFields(const std::string& file, tKeyFields& fields)
{
    using F = FormatIO_EncHTML;
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    const size_t size = file.size();
    if (size < (size_t)F::kMagicLen || memcmp(p, kMagic, F::kMagicLen) != 0) {
        xLog(LOG_ERROR, "Encrypted document: format header signature doesn't match\n");
        return LOAD_PARSE_ERROR;
    }
    size_t pos = F::kMagicLen;
    // Bytes that match neither tag are taken as the start of a version 1 digest, so an unknown tag
    // normally ends as a password mismatch and not as a parse error.
    if (size >= pos + F::kTagLen && memcmp(p + pos, kTag3, F::kTagLen) == 0)
        fields.version = 3;
    else if (size >= pos + F::kTagLen && memcmp(p + pos, kTag2, F::kTagLen) == 0)
        fields.version = 2;
    if (fields.version > 1)
        pos += F::kTagLen;
    if (fields.version == 3) {
        if (size < pos + F::kSaltLen) {
            xLog(LOG_ERROR, "Encrypted document: header cut in the salt\n");
            return LOAD_PARSE_ERROR;
        }
        fields.salt = p + pos;
        pos += F::kSaltLen;
    }
    if (size < pos + F::kDigestLen) {
        xLog(LOG_ERROR, "Encrypted document: header cut in the password hash\n");
        return LOAD_PARSE_ERROR;
    }
    fields.digest = p + pos;
    fields.end = pos + F::kDigestLen;
    return LOAD_OK;
}

bool PasswordMatches(const std::string& password, const tKeyFields& fields)
{
    unsigned char digest[FormatIO_EncHTML::kDigestLen];
    PasswordDigest(password, fields.salt, digest);
    // CRYPTO_memcmp takes the same time wherever the digests differ.
    const bool match = CRYPTO_memcmp(digest, fields.digest, sizeof(digest)) == 0;
    OPENSSL_cleanse(digest, sizeof(digest));
    return match;
}

// Version 1: the enciphered text from pos to the end of the file, in whole
// blocks, without a stream size.
int DecodeBlocks(const std::string& file, size_t pos, const std::string& password, bool progress, std::string& html)
{
    // Cannot wrap: DecodeContainer has checked that the file reaches pos.
    const size_t body = file.size() - pos;
    if (body == 0 || body % 8 != 0) {
        xLog(LOG_ERROR, "Encrypted document: body of %zu bytes is no whole number of blocks\n", body);
        return LOAD_PARSE_ERROR;
    }
    const int result =
        ZtContainer::DecodeBody(file.data() + pos, body, &password, false, 0, progress, (int64_t)pos, html);
    // The zero padding of the last block is no part of the document.
    size_t pad = 0;
    // Padding to 8 bytes adds at most 7 zeros, hence the bound: a 13-byte text stored as 16 loses
    // three. The size test guards the index when a failed decode has left html empty.
    while (pad < 7 && pad < html.size() && html[html.size() - 1 - pad] == '\0')
        ++pad;
    html.resize(html.size() - pad);
    return result;
}

// Versions 2 and 3: the stream size at pos, then the enciphered zlib stream.
int DecodeStream(const std::string& file, size_t pos, const std::string& password, bool progress, std::string& html)
{
    const size_t size = file.size();
    if (size < pos + FormatIO_EncHTML::kStreamSizeLen) {
        xLog(LOG_ERROR, "Encrypted document: header cut in the stream size\n");
        return LOAD_PARSE_ERROR;
    }
    const uint64_t stream = ZtContainer::ReadBE64(reinterpret_cast<const unsigned char*>(file.data()) + pos);
    pos += FormatIO_EncHTML::kStreamSizeLen;
    // Only whole cipher blocks can be deciphered.
    const uint64_t blocks = (uint64_t)(size - pos) & ~(uint64_t)7;
    // A stored size beyond the body means the rest of the file (other
    // writers store larger sizes); the stream's own end stops the inflater,
    // so a size short of the stream still fails.
    const uint64_t limit = std::min(stream, blocks);
    if (limit == 0) {
        xLog(LOG_ERROR, "Encrypted document: stream size %llu, %llu whole body blocks\n", (unsigned long long)stream,
             (unsigned long long)(blocks / 8));
        return LOAD_PARSE_ERROR;
    }
    // Rounds up to whole blocks for the cipher, while limit cuts the inflater's input exactly. A
    // stream of 21 bytes in a 24-byte body feeds 24 and inflates 21, so the 3 padding bytes are
    // left out. As blocks is a multiple of 8 and limit is no larger, feed stays within the body.
    const size_t feed = (size_t)((limit + 7) & ~(uint64_t)7);
    return ZtContainer::DecodeBody(file.data() + pos, feed, &password, true, limit, progress, (int64_t)pos, html);
}

}  // namespace

FormatIO_EncHTML::FormatIO_EncHTML() : FormatIO_HtmlContainer(kCurrentVersion)
{
}

FormatIO_EncHTML::~FormatIO_EncHTML()
{
    // The string's own destructor frees the memory without erasing it.
    ZtContainer::Wipe(m_strPassword);
}

// The caller owns the new object.
FormatIO_Base* FormatIO_EncHTML::Create()
{
    return new FormatIO_EncHTML();
}

// The old password is wiped before the new one is copied, so pw must not point into the object's
// own password.
void FormatIO_EncHTML::SetPassword(const char* pw)
{
    ZtContainer::Wipe(m_strPassword);
    m_strPassword = pw ? pw : "";
}

void FormatIO_EncHTML::SaltPassword(std::string& pw, int salt)
{
    // Shifting an unsigned value gives the same four bytes, low byte first, on every platform and
    // for negative salts.
    const uint32_t value = (uint32_t)salt;
    for (int i = 0; i < 4; ++i)
        pw.push_back((char)(unsigned char)(value >> (8 * i)));
}

// Any version other than 1 or 2 counts as 3, as in EncodeContainer; the two must agree, because
// the result sizes the output there.
int FormatIO_EncHTML::HeaderSize(int version)
{
    switch (version) {
    case 1:
        return kMagicLen + kDigestLen + kReservedLen;
    case 2:
        return kMagicLen + kTagLen + kDigestLen + kReservedLen + kStreamSizeLen;
    default:
        return kMagicLen + kTagLen + kSaltLen + kDigestLen + kReservedLen + kStreamSizeLen;
    }
}

// Sets version and reserved only on success; html is emptied at the start and again after a failed
// decode, so no partial text gets out.
int FormatIO_EncHTML::DecodeContainer(const std::string& file, const std::string& password, std::string& html,
                                      int& version, unsigned char reserved[8], bool progress)
{
    html.clear();
    // Tested before the header, so an empty password gives LOAD_BAD_PASSWORD even for a file that
    // is no container.
    if (password.empty())
        return LOAD_BAD_PASSWORD;
    tKeyFields fields;
    int result = ReadKeyFields(file, fields);
    if (result != LOAD_OK)
        return result;
    if (!PasswordMatches(password, fields)) {
        xLog(LOG_WARNING, "Password hashes do not match\n");
        return LOAD_BAD_PASSWORD;
    }
    size_t pos = fields.end;
    if (file.size() < pos + kReservedLen) {
        xLog(LOG_ERROR, "Encrypted document: header cut in the reserved bytes\n");
        return LOAD_PARSE_ERROR;
    }
    unsigned char res[kReservedLen];
    memcpy(res, file.data() + pos, kReservedLen);
    pos += kReservedLen;
    if (fields.version == 1)
        result = DecodeBlocks(file, pos, password, progress, html);
    else
        result = DecodeStream(file, pos, password, progress, html);
    if (result != LOAD_OK) {
        html.clear();
        return result;
    }
    version = fields.version;
    memcpy(reserved, res, kReservedLen);
    return LOAD_OK;
}

bool FormatIO_EncHTML::EncodeContainer(const std::string& html, const std::string& password, int version,
                                       const unsigned char reserved[8], std::string& out)
{
    out.clear();
    if (password.empty()) {
        xLog(LOG_ERROR, "Encrypted document: no password to save with\n");
        return false;
    }
    if (version != 1 && version != 2)
        version = 3;
    // Version 1 enciphers the HTML itself, which is what DecodeBlocks expects; the later versions
    // encipher the zlib stream.
    std::string stream;
    if (version == 1)
        stream = html;
    else if (!ZtContainer::Deflate(html, stream))
        return false;
    std::string body;
    if (!ZtContainer::Encipher(stream, password, body))
        return false;

    out.reserve((size_t)HeaderSize(version) + body.size());
    out.append(kMagic, kMagicLen);
    unsigned char salt[kSaltLen] = {};
    if (version == 3) {
        out.append(kTag3, kTagLen);
        // The salt only varies the stored digest; any 4 bytes are valid.
        if (RAND_bytes(salt, sizeof(salt)) != 1) {
            xLog(LOG_ERROR, "Encrypted document: no random bytes for the salt\n");
            return false;
        }
        out.append(reinterpret_cast<const char*>(salt), kSaltLen);
    } else if (version == 2) {
        out.append(kTag2, kTagLen);
    }
    unsigned char digest[kDigestLen];
    // The salt goes into the digest only for version 3, matching ReadKeyFields, which leaves the
    // salt null for the others.
    PasswordDigest(password, version == 3 ? salt : nullptr, digest);
    out.append(reinterpret_cast<const char*>(digest), kDigestLen);
    OPENSSL_cleanse(digest, sizeof(digest));
    out.append(reinterpret_cast<const char*>(reserved), kReservedLen);
    if (version > 1) {
        unsigned char size[kStreamSizeLen];
        // Stores the length of the zlib stream before padding, not that of the body: 21 for a
        // 24-byte body. DecodeStream needs it to leave out the padding.
        ZtContainer::WriteBE64(size, stream.size());
        out.append(reinterpret_cast<const char*>(size), kStreamSizeLen);
    }
    out += body;
    return true;
}

bool FormatIO_EncHTML::CanEncode() const
{
    if (m_strPassword.empty()) {
        xLog(LOG_ERROR, "Encrypted document: no password to save with\n");
        return false;
    }
    return true;
}

int FormatIO_EncHTML::DecodeImage(const std::string& file, const std::string& password, std::string& html, int& version,
                                  unsigned char reserved[kReservedLen], bool progress) const
{
    return DecodeContainer(file, password, html, version, reserved, progress);
}

// The pieces point into bytes, so bytes must stay alive and unchanged until they are written.
bool FormatIO_EncHTML::EncodeImage(const std::string& html, std::string& bytes,
                                   std::vector<ZtContainer::tPiece>& pieces) const
{
    if (!EncodeContainer(html, m_strPassword, m_nVersion, m_reserved, bytes))
        return false;
    // The header fields as separate pieces, so a failure names its field.
    const int version = (m_nVersion == 1 || m_nVersion == 2) ? m_nVersion : 3;
    size_t pos = 0;
    // Cuts the next len bytes off as a piece and moves on. The calls below must follow the order
    // in which EncodeContainer appends the fields, or a message would name the wrong one.
    auto add = [&](size_t len, const char* log) {
        pieces.push_back(ZtContainer::tPiece{bytes.data() + pos, len, log});
        pos += len;
    };
    add(kMagicLen, "Failed to write header (app)\n");
    if (version > 1)
        add(kTagLen, "Failed to write header (type)\n");
    if (version == 3)
        add(kSaltLen, "Failed to write header (salt)\n");
    add(kDigestLen, "Failed to write hash\n");
    add(kReservedLen, "Failed to write header (size)\n");
    if (version > 1)
        add(kStreamSizeLen, "Failed to write header (stream size)\n");
    add(bytes.size() - pos, "Failed to write document body\n");
    return true;
}

void FormatIO_EncHTML::LogDecoded(size_t fileBytes, size_t htmlBytes, int version, bool dump) const
{
    // Version 1 holds no zlib stream, so there is nothing to report for it.
    if (dump && version >= 2)
        ZtContainer::LogZlibProcessed(fileBytes, htmlBytes);
}
