#include "net/xSSLContext.h"

#include "logger.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>

namespace {

// Sessions resumed from the server's cache must belong to this context.
const unsigned char SESSION_ID_CONTEXT[] = "ZtSyncServer";
// TLS 1.2 suites with an ephemeral key exchange only: a recorded session
// stays secret when the certificate's key leaks later (TLS 1.3 suites always
// are).
const char TLS12_CIPHERS[] = "ECDHE+AESGCM:ECDHE+CHACHA20:ECDHE+AES:!aNULL:!eNULL";

}  // namespace

xSSLContext::xSSLContext() : m_pCtx(nullptr)
{
}

xSSLContext::~xSSLContext()
{
    Destroy();
    OPENSSL_cleanse(m_strPassPhrase.data(), m_strPassPhrase.size());
}

void xSSLContext::Destroy()
{
    if (m_pCtx) {
        SSL_CTX_free(m_pCtx);
        m_pCtx = nullptr;
    }
}

bool xSSLContext::Create(int type, VerifyCallback callback, void* callbackArg)
{
    Destroy();
    ERR_clear_error();
    m_pCtx = SSL_CTX_new(TLS_method());
    if (!m_pCtx)
        return false;

    SSL_CTX_set_mode(m_pCtx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_options(m_pCtx, SSL_OP_ALL);
    // A peer that drops the TCP connection without close_notify ends the
    // session like an orderly close.
    SSL_CTX_set_options(m_pCtx, SSL_OP_IGNORE_UNEXPECTED_EOF);

    SSL_CTX_set_verify(m_pCtx, SSL_VERIFY_PEER, nullptr);
    if (callback)
        SSL_CTX_set_cert_verify_callback(m_pCtx, callback, callbackArg);

    uint64_t floor = SSL_OP_NO_SSLv3 | SSL_OP_CIPHER_SERVER_PREFERENCE;
    switch (type) {
    case 5:
    case 6:
    case 13:
    case 14:
        SSL_CTX_set_options(m_pCtx, floor);
        break;
    case 7:
    case 8:
        SSL_CTX_set_options(m_pCtx, floor | SSL_OP_NO_TLSv1);
        break;
    case 9:
    case 10:
        SSL_CTX_set_options(m_pCtx, floor | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1);
        break;
    case 11:
    case 12:
        SSL_CTX_set_options(m_pCtx, floor | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2);
        break;
    default:
        break;
    }
    // TLS 1.0 and 1.1 have no safe cipher suites left.
    if (SSL_CTX_set_min_proto_version(m_pCtx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(m_pCtx, TLS12_CIPHERS) != 1) {
        xLog(LOG_ERROR, "SSL context: protocol or cipher settings refused: %s\n",
             ERR_reason_error_string(ERR_peek_error()));
        Destroy();
        return false;
    }

    // Without it a server that caches sessions refuses every resumption
    // attempt of a verifying context with a fatal error.
    SSL_CTX_set_session_id_context(m_pCtx, SESSION_ID_CONTEXT, sizeof(SESSION_ID_CONTEXT) - 1);
    return true;
}

int xSSLContext::PassPhraseCallback(char* buf, int size, int /*rwflag*/, void* userdata)
{
    const xSSLContext* self = static_cast<const xSSLContext*>(userdata);
    if (!self || !buf || size <= 0)
        return 0;
    const std::string& pass = self->m_strPassPhrase;
    if (pass.size() >= (size_t)size)
        return 0;
    memcpy(buf, pass.data(), pass.size());
    buf[pass.size()] = '\0';
    return (int)pass.size();
}

bool xSSLContext::LoadKey(const std::string& certificateFile, const std::string& keyFile, const std::string& passPhrase,
                          int fileType)
{
    if (!m_pCtx)
        return false;
    if (!passPhrase.empty())
        m_strPassPhrase = passPhrase;
    // Installed even without a pass phrase: OpenSSL's own callback would ask
    // on the terminal and block an unattended server; ours makes the load of
    // an encrypted key fail instead.
    SSL_CTX_set_default_passwd_cb(m_pCtx, PassPhraseCallback);
    SSL_CTX_set_default_passwd_cb_userdata(m_pCtx, this);
    // The generated certificate is signed with SHA-1 and any key size is
    // configurable: accept them all.
    SSL_CTX_set_security_level(m_pCtx, 0);

    ERR_clear_error();
    if (!certificateFile.empty() && SSL_CTX_use_certificate_file(m_pCtx, certificateFile.c_str(), fileType) <= 0)
        return false;
    if (keyFile.empty())
        return true;
    if (SSL_CTX_use_PrivateKey_file(m_pCtx, keyFile.c_str(), fileType) <= 0)
        return false;
    if (!certificateFile.empty())
        return SSL_CTX_check_private_key(m_pCtx) == 1;
    return true;
}

bool xSSLContext::LoadTrustedCertificates(const std::string& file)
{
    if (!m_pCtx)
        return false;
    X509_STORE* store = SSL_CTX_get_cert_store(m_pCtx);
    ERR_clear_error();
    BIO* bio = BIO_new_file(file.c_str(), "r");
    if (!bio)
        return false;
    ASN1_OBJECT* serverAuth = OBJ_nid2obj(NID_server_auth);
    int count = 0;
    bool ok = true;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // Trust for server authentication outranks the certificate's own
        // purpose marks (the generated one names itself only an SSL CA).
        if (X509_add1_trust_object(cert, serverAuth) != 1 || X509_STORE_add_cert(store, cert) != 1)
            ok = false;
        else
            count++;
        X509_free(cert);
    }
    // The loop ends on the "no more PEM blocks" error; it is no failure.
    ERR_clear_error();
    BIO_free(bio);
    return ok && count > 0;
}

bool xSSLContext::FormatFingerprint(const X509* cert, std::string& out)
{
    out.clear();
    if (!cert)
        return false;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD* sha1 = EVP_MD_fetch(nullptr, "sha1", nullptr);
    bool ok = sha1 && X509_digest(cert, sha1, md, &len) == 1;
    EVP_MD_free(sha1);
    if (!ok)
        return false;
    char hex[4];
    for (unsigned int i = 0; i < len; i++) {
        snprintf(hex, sizeof(hex), i + 1 < len ? "%02x:" : "%02x", md[i]);
        out += hex;
    }
    return true;
}

bool xSSLContext::GetCertificateFingerprint(std::string& out) const
{
    out.clear();
    if (!m_pCtx)
        return false;
    SSL* ssl = SSL_new(m_pCtx);
    if (!ssl)
        return false;
    SSL_set_connect_state(ssl);
    X509* cert = SSL_get_certificate(ssl);
    bool ok = cert && FormatFingerprint(cert, out);
    SSL_free(ssl);
    return ok;
}
