// RSA_Key makes the server's self-signed certificate: a new RSA key and an
// X.509 v3 certificate for it, written into one PEM file (key first, then the
// certificate) that xSSLContext::LoadKey reads back.
// Thread-safety: an object is used by one thread; separate objects are
// independent.
#pragma once

#include <string>

class RSA_Key
{
public:
    RSA_Key() = default;
    ~RSA_Key();
    RSA_Key(const RSA_Key&) = delete;
    RSA_Key& operator=(const RSA_Key&) = delete;

    // Makes a `bits`-bit RSA key (exponent 65537) and a self-signed
    // certificate (serial 0, 365 days, SHA-1 signature, C=.., CN=Tarvolix
    // Plus) and writes both to `path`, created with owner-only access and
    // replacing an existing file. A non-empty `passPhrase` encrypts the key
    // (PKCS#8, AES-256-CBC). False when any step fails (e.g. the folder does
    // not exist); the caller logs.
    bool CreateCertificate(const char* path, const char* passPhrase, int bits);

private:
    // Holds the pass phrase only while CreateCertificate writes the key.
    std::string m_strPassPhrase;
};
