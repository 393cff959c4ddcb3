#include "formats/FormatIOEncHtml.h"

#include "File64.h"
#include "NoteDocument.h"
#include "ProgressInfo.h"
#include "RecursiveTreeWalker.h"
#include "SHA1.h"
#include "formats/FormatIOContainer.h"
#include "logger.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace {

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
        const int value =
            (int)((uint32_t)salt[0] | ((uint32_t)salt[1] << 8) | ((uint32_t)salt[2] << 16) | ((uint32_t)salt[3] << 24));
        FormatIO_EncHTML::SaltPassword(salted, value);
    }
    CSHA1 sha;
    sha.Reset();
    sha.Update(reinterpret_cast<const unsigned char*>(salted.data()), (unsigned long)salted.size());
    sha.Final();
    sha.GetHash(digest);
    ZtContainer::Wipe(salted);
}

}  // namespace

FormatIO_EncHTML::FormatIO_EncHTML() = default;

FormatIO_EncHTML::~FormatIO_EncHTML()
{
    ZtContainer::Wipe(m_strPassword);
}

FormatIO_Base* FormatIO_EncHTML::Create()
{
    return new FormatIO_EncHTML();
}

void FormatIO_EncHTML::SetPassword(const char* pw)
{
    ZtContainer::Wipe(m_strPassword);
    m_strPassword = pw ? pw : "";
}

void FormatIO_EncHTML::SaltPassword(std::string& pw, int salt)
{
    const uint32_t value = (uint32_t)salt;
    for (int i = 0; i < 4; ++i)
        pw.push_back((char)(unsigned char)(value >> (8 * i)));
}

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

int FormatIO_EncHTML::DecodeContainer(const std::string& file, const std::string& password, std::string& html,
                                      int& version, unsigned char reserved[8], bool progress)
{
    html.clear();
    if (password.empty())
        return LOAD_BAD_PASSWORD;
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    const size_t size = file.size();
    if (size < (size_t)kMagicLen || memcmp(p, kMagic, kMagicLen) != 0) {
        xLog(LOG_ERROR, "Encrypted document: format header signature doesn't match\n");
        return LOAD_PARSE_ERROR;
    }
    size_t pos = kMagicLen;
    int ver = 1;
    if (size >= pos + kTagLen && memcmp(p + pos, kTag3, kTagLen) == 0)
        ver = 3;
    else if (size >= pos + kTagLen && memcmp(p + pos, kTag2, kTagLen) == 0)
        ver = 2;
    if (ver > 1)
        pos += kTagLen;
    const unsigned char* salt = nullptr;
    if (ver == 3) {
        if (size < pos + kSaltLen) {
            xLog(LOG_ERROR, "Encrypted document: header cut in the salt\n");
            return LOAD_PARSE_ERROR;
        }
        salt = p + pos;
        pos += kSaltLen;
    }
    if (size < pos + kDigestLen) {
        xLog(LOG_ERROR, "Encrypted document: header cut in the password hash\n");
        return LOAD_PARSE_ERROR;
    }
    unsigned char digest[kDigestLen];
    PasswordDigest(password, salt, digest);
    const bool match = CRYPTO_memcmp(digest, p + pos, kDigestLen) == 0;
    OPENSSL_cleanse(digest, sizeof(digest));
    if (!match) {
        xLog(LOG_WARNING, "Password hashes do not match\n");
        return LOAD_BAD_PASSWORD;
    }
    pos += kDigestLen;
    if (size < pos + kReservedLen) {
        xLog(LOG_ERROR, "Encrypted document: header cut in the reserved bytes\n");
        return LOAD_PARSE_ERROR;
    }
    unsigned char res[kReservedLen];
    memcpy(res, p + pos, kReservedLen);
    pos += kReservedLen;

    int result = LOAD_OK;
    if (ver == 1) {
        const size_t body = size - pos;
        if (body == 0 || body % 8 != 0) {
            xLog(LOG_ERROR, "Encrypted document: body of %zu bytes is no whole number of blocks\n", body);
            return LOAD_PARSE_ERROR;
        }
        result = ZtContainer::DecodeBody(file.data() + pos, body, &password, false, 0, progress, (int64_t)pos, html);
        // The zero padding of the last block is no part of the document.
        size_t pad = 0;
        while (pad < 7 && pad < html.size() && html[html.size() - 1 - pad] == '\0')
            ++pad;
        html.resize(html.size() - pad);
    } else {
        if (size < pos + kStreamSizeLen) {
            xLog(LOG_ERROR, "Encrypted document: header cut in the stream size\n");
            return LOAD_PARSE_ERROR;
        }
        const uint64_t stream = ZtContainer::ReadBE64(p + pos);
        pos += kStreamSizeLen;
        // Only whole cipher blocks can be deciphered.
        const uint64_t blocks = (uint64_t)(size - pos) & ~(uint64_t)7;
        // A stored size beyond the body means the rest of the file (other
        // writers store larger sizes); the stream's own end stops the inflater,
        // so a size short of the stream still fails.
        const uint64_t limit = std::min(stream, blocks);
        if (limit == 0) {
            xLog(LOG_ERROR, "Encrypted document: stream size %llu, %llu whole body blocks\n",
                 (unsigned long long)stream, (unsigned long long)(blocks / 8));
            return LOAD_PARSE_ERROR;
        }
        const size_t feed = (size_t)((limit + 7) & ~(uint64_t)7);
        result = ZtContainer::DecodeBody(file.data() + pos, feed, &password, true, limit, progress, (int64_t)pos, html);
    }
    if (result != LOAD_OK) {
        html.clear();
        return result;
    }
    version = ver;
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
    PasswordDigest(password, version == 3 ? salt : nullptr, digest);
    out.append(reinterpret_cast<const char*>(digest), kDigestLen);
    OPENSSL_cleanse(digest, sizeof(digest));
    out.append(reinterpret_cast<const char*>(reserved), kReservedLen);
    if (version > 1) {
        unsigned char size[kStreamSizeLen];
        ZtContainer::WriteBE64(size, stream.size());
        out.append(reinterpret_cast<const char*>(size), kStreamSizeLen);
    }
    out += body;
    return true;
}

int FormatIO_EncHTML::Load(const char* path, NoteDocument& doc, int parentIdx)
{
    Clear();
    ReleaseDocumentFile();
    if (m_strPassword.empty())
        return LOAD_BAD_PASSWORD;
    m_pDoc = &doc;
    m_nParentIdx = doc.IsValidIndex(parentIdx) ? parentIdx : -1;
    m_nCurNote = -1;
    const std::string file = path ? path : "";

    File64 input;
    bool locked = false;
    int result = ZtContainer::OpenForLoad(file, input, locked);
    if (result != LOAD_OK)
        return result;
    std::string bytes;
    if (!ZtContainer::ReadRest(input, bytes)) {
        xLog(LOG_ERROR, "Encrypted document: failed to read [%s]\n", file.c_str());
        return LOAD_FAILED;
    }
    if (m_bProgress)
        ProgressInfo::SetTotalSize((int)std::min<size_t>(bytes.size(), INT32_MAX));
    std::string html;
    int version = m_nVersion;
    unsigned char reserved[kReservedLen];
    result = DecodeContainer(bytes, m_strPassword, html, version, reserved, m_bProgress);
    if (result != LOAD_OK) {
        xLog(LOG_ERROR, "Encrypted document [%s] not loaded: %s\n", file.c_str(), LoadResultText(result));
        return result;
    }
    m_nVersion = version;
    memcpy(m_reserved, reserved, kReservedLen);
    result = ZtContainer::ParseInner(*this, html, doc, parentIdx, file);
    ZtContainer::Wipe(html);
    if (result != LOAD_OK)
        return result;
    if (locked)
        KeepFile(input);
    return LOAD_OK;
}

int FormatIO_EncHTML::Save(const char* path, RecursiveTreeWalker& walker)
{
    return Save(path, walker, false);
}

int FormatIO_EncHTML::Save(const char* path, RecursiveTreeWalker& walker, bool append)
{
    if (m_strPassword.empty()) {
        xLog(LOG_ERROR, "Encrypted document: no password to save with\n");
        return SAVE_FAILED;
    }
    m_pDoc = walker.GetDocument();
    std::string html;
    int result = ZtContainer::RenderInner(*this, walker, html);
    if (result != SAVE_OK)
        return result;
    std::string bytes;
    const bool encoded = EncodeContainer(html, m_strPassword, m_nVersion, m_reserved, bytes);
    ZtContainer::Wipe(html);
    if (!encoded)
        return SAVE_FAILED;

    // The header fields as separate pieces, so a failure names its field.
    const int version = (m_nVersion == 1 || m_nVersion == 2) ? m_nVersion : 3;
    ZtContainer::tPiece pieces[7];
    int count = 0;
    size_t pos = 0;
    auto add = [&](size_t len, const char* log) {
        pieces[count++] = ZtContainer::tPiece{bytes.data() + pos, len, log};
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

    // The kept handle may be the target itself.
    ReleaseDocumentFile();
    File64 written;
    result = ZtContainer::WritePieces(path ? path : "", append, pieces, count, written);
    if (result != SAVE_OK)
        return result;
    if (append) {
        if (!written.Close()) {
            xLog(LOG_ERROR, "Encrypted document: closing [%s] failed\n", path);
            return SAVE_WRITE_ERROR;
        }
        return SAVE_OK;
    }
    KeepFile(written, true);
    return SAVE_OK;
}

bool FormatIO_EncHTML::DumpFile(const char* in, const char* out, const char* pw)
{
    Clear();
    return ZtContainer::DumpDecoded(in, out, [&](const std::string& bytes, std::string& html) {
        std::string password = pw ? pw : "";
        int version = m_nVersion;
        unsigned char reserved[kReservedLen];
        const int result = DecodeContainer(bytes, password, html, version, reserved, false);
        ZtContainer::Wipe(password);
        if (result != LOAD_OK)
            return false;
        m_nVersion = version;
        return true;
    });
}
