// xSSLContext is the TLS configuration every TLS session is made from:
// protocol floor, options, peer verification, and the server's certificate and
// private key. The server makes one at start and shares it; a client makes
// one for its connection.
// Thread-safety: configure (Create, LoadKey, LoadTrustedCertificates) on one
// thread; afterwards any number of threads may make sessions from it at once.
#pragma once

#include <openssl/ssl.h>

#include <string>

class xSSLContext
{
public:
    // Verification callback with OpenSSL's signature; decides on the peer's
    // chain in place of the library's own verification.
    typedef int (*VerifyCallback)(X509_STORE_CTX* store, void* arg);

    // Empty: no handle.
    xSSLContext();
    // Frees the handle.
    virtual ~xSSLContext();
    xSSLContext(const xSSLContext&) = delete;
    xSSLContext& operator=(const xSSLContext&) = delete;

    bool IsValid() const { return m_pCtx != nullptr; }
    SSL_CTX* GetHandle() const { return m_pCtx; }

    // (Re)makes the handle. `type` sets the protocol floor: 5, 6, 13, 14 refuse
    // SSL 3; 7, 8 also TLS 1.0; 9, 10 also TLS 1.1; 11, 12 allow TLS 1.3 only;
    // other values keep the library defaults. The server uses 6, the client 5.
    // Whatever the type, no context speaks below TLS 1.2 or offers a key
    // exchange without forward secrecy (TLS 1.2 suites are ECDHE only).
    // False when OpenSSL cannot make a context.
    bool Create(int type, VerifyCallback callback = nullptr, void* callbackArg = nullptr);
    // Frees the handle; the context is then empty.
    void Destroy();

    // Installs the context's own certificate and private key (the server
    // passes its one PEM file as both). An encrypted key is opened with
    // `passPhrase`. `fileType` is SSL_FILETYPE_PEM. An empty key file loads
    // the certificate alone. False without a handle, when a file does not
    // load, or when key and certificate do not belong together.
    bool LoadKey(const std::string& certificateFile, const std::string& keyFile, const std::string& passPhrase,
                 int fileType);
    // Adds every certificate of a PEM file as trusted for TLS server
    // authentication. False without a handle, when the file cannot be read or
    // holds no certificate.
    bool LoadTrustedCertificates(const std::string& file);
    // Does nothing; true. (A context without a certificate fails every
    // server handshake.)
    bool GenerateTmpKey() { return true; }
    // SHA-1 fingerprint of the context's own certificate ("xx:..", 59
    // characters) into `out`, emptied first. False without a handle or
    // certificate.
    bool GetCertificateFingerprint(std::string& out) const;

    // SHA-1 fingerprint text of a certificate; false for null.
    static bool FormatFingerprint(const X509* cert, std::string& out);

private:
    // OpenSSL's pass-phrase callback; `userdata` is the context.
    static int PassPhraseCallback(char* buf, int size, int rwflag, void* userdata);

    std::string m_strPassPhrase;
    SSL_CTX* m_pCtx;
};
