/*
 * Generates an RSA key, puts its public half in a certificate signed with that same key, and
 * stores both as PEM text. CreateCertificate drives the steps: BuildCertificate fills and signs
 * the certificate, key and certificate are encoded into a memory BIO, and WriteOwnerOnly puts the
 * finished bytes on disk. The target is opened last, so a failure in key generation, signing or
 * encoding leaves an existing file untouched.
 */
#include "net/RSA_Key.h"

#include "platform/Env.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

// Certificate contents the clients and the log rely on.
const long CERT_VALIDITY_SECONDS = 31536000;  // 365 days
const char* const CERT_COUNTRY = "CH";
const char* const CERT_COMMON_NAME = "Tarvolix Plus";

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

// Adds one extension made from OpenSSL's configuration-string syntax, with
// the certificate as its own issuer. A value that does not make an extension
// is left out.
void AddExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return;
    // X509_add_ext stores a copy, at the end of the list for -1, so the local extension still has
    // to be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

bool BuildCertificate(X509* cert, EVP_PKEY* key)
{
    if (X509_set_version(cert, X509_VERSION_3) != 1 || ASN1_INTEGER_set(X509_get_serialNumber(cert), 0) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(cert), 0) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert), CERT_VALIDITY_SECONDS) || X509_set_pubkey(cert, key) != 1)
        return false;

    // This pointer refers to the certificate's own subject, so the entries land there directly;
    // copying it to the issuer makes the certificate self-issued.
    X509_NAME* name = X509_get_subject_name(cert);
    if (X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, (const unsigned char*)CERT_COUNTRY, -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char*)CERT_COMMON_NAME, -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert, name) != 1)
        return false;

    AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, NID_key_usage, "digitalSignature,keyEncipherment");
    // "hash" is computed from the certificate's public key, so X509_set_pubkey must have run
    // before this.
    AddExtension(cert, NID_subject_key_identifier, "hash");
    AddExtension(cert, NID_netscape_cert_type, "sslCA");

    // Signing comes last because the signature covers the fields and extensions set above.
    return X509_sign(cert, key, EVP_sha1()) > 0;
}

// Writes the PEM text to a file that only its owner may read: it holds the
// private key, possibly unencrypted.
bool WriteOwnerOnly(const char* path, const char* data, size_t size)
{
    zt::Env* env = zt::Env::Default();
    int error = 0;
    zt::FileHandle h = env->OpenFile(path, zt::kOpenWrite | zt::kOpenCreate | zt::kOpenTruncate, 0600, error);
    if (h == zt::kInvalidHandle)
        return false;
    // An existing file keeps its old mode; narrow it before the key lands.
    bool ok = env->SetMode(path, 0600) == 0;
    size_t done = 0;
    // A write may take only part of the data, so the loop continues from `done`. Zero counts as
    // failure, since it would otherwise repeat forever.
    while (ok && done < size) {
        int64_t n = env->WriteFile(h, data + done, size - done, error);
        if (n <= 0)
            ok = false;
        else
            done += (size_t)n;
    }
    if (env->CloseFile(h) != 0)
        ok = false;
    return ok;
}

}  // namespace

RSA_Key::~RSA_Key()
{
    OPENSSL_cleanse(m_strPassPhrase.data(), m_strPassPhrase.size());
}

bool RSA_Key::CreateCertificate(const char* path, const char* passPhrase, int bits)
{
    if (!path || !*path || bits <= 0)
        return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_RSA_gen((unsigned int)bits));  // exponent 65537
    if (!key)
        return false;
    std::unique_ptr<X509, X509Free> cert(X509_new());
    if (!cert || !BuildCertificate(cert.get(), key.get()))
        return false;

    std::unique_ptr<BIO, BioFree> mem(BIO_new(BIO_s_mem()));
    if (!mem)
        return false;
    m_strPassPhrase = passPhrase ? passPhrase : "";
    bool ok;
    if (m_strPassPhrase.empty()) {
        ok = PEM_write_bio_PKCS8PrivateKey(mem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    } else {
        ok = PEM_write_bio_PKCS8PrivateKey(mem.get(), key.get(), EVP_aes_256_cbc(), m_strPassPhrase.data(),
                                           (int)m_strPassPhrase.size(), nullptr, nullptr) == 1;
    }
    // The wipe must precede clear(), which sets the size to 0 and would leave nothing to wipe.
    // Both run before `ok` is checked, so a failed write drops the phrase too.
    OPENSSL_cleanse(m_strPassPhrase.data(), m_strPassPhrase.size());
    m_strPassPhrase.clear();
    if (!ok || PEM_write_bio_X509(mem.get(), cert.get()) != 1)
        return false;

    char* data = nullptr;
    // `data` points into the BIO's own buffer, so `mem` has to live until the write is done.
    long len = BIO_get_mem_data(mem.get(), &data);
    if (len <= 0 || !data)
        return false;
    return WriteOwnerOnly(path, data, (size_t)len);
}
