#include "net/RSA_Key.h"
#include "net/xSSLContext.h"
#include "net/xSSLSocket.h"
#include "support/NetTestPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using nettest::RunCommand;

const char* const PASS = "correct horse battery";

class RSA_KeyTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        xSSLSocket::InitSSLLib();
        s_pDir = new TempDir();
        s_strPlain = s_pDir->File("plain.pem");
        s_strEncrypted = s_pDir->File("encrypted.pem");
        RSA_Key a, b;
        ASSERT_TRUE(a.CreateCertificate(s_strPlain.c_str(), "", 2048));
        ASSERT_TRUE(b.CreateCertificate(s_strEncrypted.c_str(), PASS, 2048));
    }
    static void TearDownTestSuite()
    {
        delete s_pDir;
        s_pDir = nullptr;
    }

    static X509* LoadCert(const std::string& path)
    {
        FILE* f = fopen(path.c_str(), "r");
        if (!f)
            return nullptr;
        X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        fclose(f);
        return cert;
    }

    static TempDir* s_pDir;
    static std::string s_strPlain;
    static std::string s_strEncrypted;
};

TempDir* RSA_KeyTest::s_pDir = nullptr;
std::string RSA_KeyTest::s_strPlain;
std::string RSA_KeyTest::s_strEncrypted;

// Position of `needle` in `text` at or after `from`, npos when missing.
size_t Find(const std::string& text, const std::string& needle, size_t from = 0)
{
    return text.find(needle, from);
}

TEST_F(RSA_KeyTest, FileHoldsTheUnencryptedKeyThenTheCertificateAndNothingElse)
{
    std::string pem = TempDir::ReadFile(s_strPlain);
    ASSERT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    size_t keyEnd = Find(pem, "-----END PRIVATE KEY-----\n");
    ASSERT_NE(keyEnd, std::string::npos);
    size_t certStart = keyEnd + strlen("-----END PRIVATE KEY-----\n");
    EXPECT_EQ(pem.compare(certStart, 28, "-----BEGIN CERTIFICATE-----\n"), 0);
    const std::string certEnd = "-----END CERTIFICATE-----\n";
    ASSERT_GE(pem.size(), certEnd.size());
    EXPECT_EQ(pem.compare(pem.size() - certEnd.size(), certEnd.size(), certEnd), 0);
    EXPECT_EQ(Find(pem, "BEGIN", certStart + 6), std::string::npos);
}

TEST_F(RSA_KeyTest, PassPhraseEncryptsTheKeyAsPkcs8WithAes256Cbc)
{
    std::string pem = TempDir::ReadFile(s_strEncrypted);
    ASSERT_EQ(pem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u);
    EXPECT_NE(Find(pem, "-----BEGIN CERTIFICATE-----\n"), std::string::npos);

    std::string parsed = RunCommand({"openssl", "asn1parse", "-in", s_strEncrypted});
    EXPECT_NE(Find(parsed, "PBES2"), std::string::npos) << parsed;
    EXPECT_NE(Find(parsed, "aes-256-cbc"), std::string::npos) << parsed;

    int status = -1;
    RunCommand({"openssl", "pkey", "-in", s_strEncrypted, "-noout", "-passin", std::string("pass:") + PASS}, &status);
    EXPECT_EQ(status, 0);
    RunCommand({"openssl", "pkey", "-in", s_strEncrypted, "-noout", "-passin", "pass:wrong"}, &status);
    EXPECT_NE(status, 0);
}

TEST_F(RSA_KeyTest, FileIsReadableByItsOwnerOnlyEvenWhenItExistedBefore)
{
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(s_strPlain).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    std::string path = s_pDir->File("existing.pem");
    {
        std::ofstream f(path);
        f << "old contents that are much longer than nothing at all\n";
    }
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    RSA_Key key;
    ASSERT_TRUE(key.CreateCertificate(path.c_str(), nullptr, 1024));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(TempDir::ReadFile(path).find("old contents"), std::string::npos);
}

TEST_F(RSA_KeyTest, CertificateFieldsAsOpenSslReadsThem)
{
    int status = -1;
    std::string text = RunCommand({"openssl", "x509", "-in", s_strPlain, "-text", "-noout"}, &status);
    ASSERT_EQ(status, 0) << text;
    const char* const expected[] = {
        "Version: 3 (0x2)",
        "Serial Number: 0 (0x0)",
        "Signature Algorithm: sha1WithRSAEncryption",
        "Issuer: C = CH, CN = Tarvolix Plus",
        "Subject: C = CH, CN = Tarvolix Plus",
        "Public Key Algorithm: rsaEncryption",
        "Public-Key: (2048 bit)",
        "Exponent: 65537 (0x10001)",
    };
    for (const char* line : expected)
        EXPECT_NE(Find(text, line), std::string::npos) << line << "\n" << text;

    // The four extensions, in this order, with their values.
    size_t bc = Find(text, "X509v3 Basic Constraints: critical\n                CA:TRUE\n");
    size_t ku = Find(text, "X509v3 Key Usage: \n                Digital Signature, Key Encipherment\n");
    size_t ski = Find(text, "X509v3 Subject Key Identifier: \n");
    size_t ns = Find(text, "Netscape Cert Type: \n                SSL CA\n");
    ASSERT_NE(bc, std::string::npos) << text;
    ASSERT_NE(ku, std::string::npos) << text;
    ASSERT_NE(ski, std::string::npos) << text;
    ASSERT_NE(ns, std::string::npos) << text;
    EXPECT_LT(bc, ku);
    EXPECT_LT(ku, ski);
    EXPECT_LT(ski, ns);
    EXPECT_EQ(Find(text, "X509v3 Authority Key Identifier"), std::string::npos);
}

TEST_F(RSA_KeyTest, ValidityIsExactly365DaysFromNow)
{
    std::unique_ptr<X509, decltype(&X509_free)> cert(LoadCert(s_strPlain), X509_free);
    ASSERT_TRUE(cert);
    int days = -1, secs = -1;
    ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get())), 1);
    EXPECT_EQ(days, 365);
    EXPECT_EQ(secs, 0);
    // Not before is the time of generation (this test run).
    ASSERT_EQ(ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert.get()), nullptr), 1);
    EXPECT_EQ(days, 0);
    EXPECT_GE(secs, 0);
    EXPECT_LT(secs, 600);
}

TEST_F(RSA_KeyTest, SubjectKeyIdentifierIsTheHashOfThePublicKey)
{
    std::unique_ptr<X509, decltype(&X509_free)> cert(LoadCert(s_strPlain), X509_free);
    ASSERT_TRUE(cert);
    const ASN1_OCTET_STRING* skid = X509_get0_subject_key_id(cert.get());
    ASSERT_TRUE(skid);
    unsigned char md[SHA_DIGEST_LENGTH];
    unsigned int len = 0;
    ASSERT_EQ(X509_pubkey_digest(cert.get(), EVP_sha1(), md, &len), 1);
    ASSERT_EQ(ASN1_STRING_length(skid), (int)len);
    EXPECT_EQ(memcmp(ASN1_STRING_get0_data(skid), md, len), 0);
}

TEST_F(RSA_KeyTest, LoadsBackWithAndWithoutPassPhrase)
{
    xSSLContext plain;
    ASSERT_TRUE(plain.Create(6));
    EXPECT_TRUE(plain.LoadKey(s_strPlain, s_strPlain, "", 1));
    std::string fp;
    ASSERT_TRUE(plain.GetCertificateFingerprint(fp));
    EXPECT_EQ(fp.size(), 59u);

    // The same fingerprint as openssl computes, in lowercase.
    std::string out = RunCommand({"openssl", "x509", "-in", s_strPlain, "-noout", "-fingerprint", "-sha1"});
    size_t eq = out.find('=');
    ASSERT_NE(eq, std::string::npos) << out;
    std::string theirs = out.substr(eq + 1, 59);
    std::transform(theirs.begin(), theirs.end(), theirs.begin(), [](unsigned char c) { return (char)tolower(c); });
    EXPECT_EQ(fp, theirs);

    xSSLContext good, wrong, none;
    ASSERT_TRUE(good.Create(6));
    ASSERT_TRUE(wrong.Create(6));
    ASSERT_TRUE(none.Create(6));
    EXPECT_TRUE(good.LoadKey(s_strEncrypted, s_strEncrypted, PASS, 1));
    EXPECT_FALSE(wrong.LoadKey(s_strEncrypted, s_strEncrypted, "not it", 1));
    // No pass phrase for an encrypted key fails instead of asking a terminal.
    EXPECT_FALSE(none.LoadKey(s_strEncrypted, s_strEncrypted, "", 1));
}

TEST_F(RSA_KeyTest, TwoCallsMakeDifferentKeys)
{
    std::string a = s_pDir->File("a.pem"), b = s_pDir->File("b.pem");
    RSA_Key ka, kb;
    ASSERT_TRUE(ka.CreateCertificate(a.c_str(), "", 1024));
    ASSERT_TRUE(kb.CreateCertificate(b.c_str(), "", 1024));
    xSSLContext ca, cb;
    ASSERT_TRUE(ca.Create(6));
    ASSERT_TRUE(cb.Create(6));
    ASSERT_TRUE(ca.LoadKey(a, a, "", 1));
    ASSERT_TRUE(cb.LoadKey(b, b, "", 1));
    std::string fa, fb;
    ASSERT_TRUE(ca.GetCertificateFingerprint(fa));
    ASSERT_TRUE(cb.GetCertificateFingerprint(fb));
    EXPECT_NE(fa, fb);
    EXPECT_NE(TempDir::ReadFile(a).substr(0, 200), TempDir::ReadFile(b).substr(0, 200));
}

TEST_F(RSA_KeyTest, FolderThatDoesNotExistFails)
{
    RSA_Key key;
    std::string path = s_pDir->File("missing/server.pem");
    EXPECT_FALSE(key.CreateCertificate(path.c_str(), "", 1024));
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
