/*
 * Checks xSSLContext with real PEM files, partly through its own methods and partly by asking
 * OpenSSL what ended up in the underlying SSL_CTX. Suite setup writes two files, each holding a
 * certificate with its matching key, and the tests share them without changing them. Each test
 * builds its own contexts, so no context state passes from one test to the next. A context needs a
 * successful Create first: without a handle, loading keys or trusted certificates fails.
 */
#include "net/RSA_Key.h"
#include "net/xSSLContext.h"
#include "net/xSSLSocket.h"
#include "support/NetTestPeer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fstream>
#include <string>

namespace {

class xSSLContextTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        xSSLSocket::InitSSLLib();
        s_pDir = new TempDir();
        s_strA = s_pDir->File("a.pem");
        s_strB = s_pDir->File("b.pem");
        RSA_Key a, b;
        ASSERT_TRUE(a.CreateCertificate(s_strA.c_str(), "", 1024));
        ASSERT_TRUE(b.CreateCertificate(s_strB.c_str(), "", 1024));
    }
    static void TearDownTestSuite()
    {
        delete s_pDir;
        s_pDir = nullptr;
    }

    // Static because suite setup and teardown are static. It is a pointer so that the directory
    // object ends in TearDownTestSuite and not at program exit.
    static TempDir* s_pDir;
    static std::string s_strA;
    static std::string s_strB;
};

TempDir* xSSLContextTest::s_pDir = nullptr;
std::string xSSLContextTest::s_strA;
std::string xSSLContextTest::s_strB;

TEST_F(xSSLContextTest, FingerprintBeforeLoadKeyIsFalseAndEmpty)
{
    xSSLContext empty;
    // The non-empty start value shows that a failing call clears the output instead of leaving old
    // text in it.
    std::string fp = "stale";
    EXPECT_FALSE(empty.IsValid());
    EXPECT_FALSE(empty.GetCertificateFingerprint(fp));
    EXPECT_EQ(fp, "");

    xSSLContext ctx;
    ASSERT_TRUE(ctx.Create(6, nullptr, nullptr));
    EXPECT_TRUE(ctx.IsValid());
    fp = "stale";
    EXPECT_FALSE(ctx.GetCertificateFingerprint(fp));
    EXPECT_EQ(fp, "");
    // A temporary key is no certificate, so the fingerprint still fails after this succeeds.
    EXPECT_TRUE(ctx.GenerateTmpKey());
    EXPECT_FALSE(ctx.GetCertificateFingerprint(fp));
}

TEST_F(xSSLContextTest, LoadKeyCases)
{
    xSSLContext noHandle;
    // The files are good here; the call fails because Create was never called and there is no
    // handle to load into.
    EXPECT_FALSE(noHandle.LoadKey(s_strA, s_strA, "", 1));

    xSSLContext missing;
    ASSERT_TRUE(missing.Create(6));
    EXPECT_FALSE(missing.LoadKey(s_pDir->File("nope.pem"), s_pDir->File("nope.pem"), "", 1));

    xSSLContext certOnly;
    ASSERT_TRUE(certOnly.Create(6));
    // With an empty key path the certificate alone is loaded, and that is enough for a
    // fingerprint.
    EXPECT_TRUE(certOnly.LoadKey(s_strA, "", "", 1));
    std::string fp;
    EXPECT_TRUE(certOnly.GetCertificateFingerprint(fp));

    xSSLContext mismatched;
    ASSERT_TRUE(mismatched.Create(6));
    // Each file loads on its own. The failure comes from pairing the certificate of one with the
    // key of the other.
    EXPECT_FALSE(mismatched.LoadKey(s_strA, s_strB, "", 1));
}

TEST_F(xSSLContextTest, FingerprintIsTwentyLowercaseHexPairs)
{
    xSSLContext ctx;
    ASSERT_TRUE(ctx.Create(6));
    ASSERT_TRUE(ctx.LoadKey(s_strA, s_strA, "", 1));
    std::string fp;
    ASSERT_TRUE(ctx.GetCertificateFingerprint(fp));
    // 20 pairs of two digits and 19 colons between them give 40 + 19 = 59.
    ASSERT_EQ(fp.size(), 59u);
    for (size_t i = 0; i < fp.size(); i++) {
        // Colons sit at 2, 5, 8 and so on up to 56, leaving 57 and 58 for the last pair.
        if (i % 3 == 2)
            EXPECT_EQ(fp[i], ':') << i;
        else
            EXPECT_TRUE(isdigit((unsigned char)fp[i]) || (fp[i] >= 'a' && fp[i] <= 'f')) << fp;
    }
    std::string out = "stale";
    EXPECT_FALSE(xSSLSocket::CalcCertFingerprint(nullptr, out));
    EXPECT_EQ(out, "");
}

TEST_F(xSSLContextTest, PassPhraseThatDoesNotFitOpenSslsBufferFails)
{
    // OpenSSL hands the callback a buffer of PEM_BUFSIZE (1024) bytes.
    struct Case {
        // 1023 characters and a closing zero just fill the 1024 bytes; 1024 characters are one too
        // many.
        size_t length;
        bool loads;
    } cases[] = {{1023, true}, {1024, false}, {2000, false}};
    for (const Case& c : cases) {
        std::string pass(c.length, 'p');
        std::string path = s_pDir->File("long" + std::to_string(c.length) + ".pem");
        RSA_Key key;
        // Writing the file has to work for every length, so that a false LoadKey can only come
        // from reading it back.
        ASSERT_TRUE(key.CreateCertificate(path.c_str(), pass.c_str(), 1024));
        xSSLContext ctx;
        ASSERT_TRUE(ctx.Create(6));
        EXPECT_EQ(ctx.LoadKey(path, path, pass, 1), c.loads) << c.length;
    }
}

TEST_F(xSSLContextTest, LoadTrustedCertificatesNeedsACertificate)
{
    xSSLContext ctx;
    EXPECT_FALSE(ctx.LoadTrustedCertificates(s_strA));  // no handle
    ASSERT_TRUE(ctx.Create(5));
    EXPECT_FALSE(ctx.LoadTrustedCertificates(s_pDir->File("nope.pem")));
    std::string junk = s_pDir->File("junk.pem");
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the load below.
    std::ofstream(junk) << "no certificate in here\n";
    EXPECT_FALSE(ctx.LoadTrustedCertificates(junk));
    EXPECT_TRUE(ctx.LoadTrustedCertificates(s_strA));
    // SSL_get_error looks at the thread's error queue, so entries left by the failed loads could
    // make a later, healthy call look broken.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(xSSLContextTest, ProtocolFloorByType)
{
    // Each mask adds one more forbidden version to the one before. tls10 and tls11 are named after
    // the highest version shut out, tls13 after the version that remains.
    const uint64_t base = SSL_OP_NO_SSLv3 | SSL_OP_CIPHER_SERVER_PREFERENCE;
    const uint64_t tls10 = base | SSL_OP_NO_TLSv1;
    const uint64_t tls11 = tls10 | SSL_OP_NO_TLSv1_1;
    const uint64_t tls13 = tls11 | SSL_OP_NO_TLSv1_2;
    const struct {
        int type;
        // All bits in set must be present and all bits in clear absent. Type 9, for example, must
        // forbid TLS 1.0 and 1.1 but not 1.2.
        uint64_t set;
        uint64_t clear;
    } cases[] = {
        {5, base, SSL_OP_NO_TLSv1},
        {6, base, SSL_OP_NO_TLSv1},
        {13, base, SSL_OP_NO_TLSv1},
        {14, base, SSL_OP_NO_TLSv1},
        {7, tls10, SSL_OP_NO_TLSv1_1},
        {8, tls10, SSL_OP_NO_TLSv1_1},
        {9, tls11, SSL_OP_NO_TLSv1_2},
        {10, tls11, SSL_OP_NO_TLSv1_2},
        {11, tls13, SSL_OP_NO_TLSv1_3},
        {12, tls13, SSL_OP_NO_TLSv1_3},
        {3, 0, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TLSv1},
    };
    for (const auto& c : cases) {
        xSSLContext ctx;
        ASSERT_TRUE(ctx.Create(c.type));
        uint64_t opts = SSL_CTX_get_options(ctx.GetHandle());
        EXPECT_EQ(opts & c.set, c.set) << c.type;
        EXPECT_EQ(opts & c.clear, 0u) << c.type;
        EXPECT_TRUE(opts & SSL_OP_IGNORE_UNEXPECTED_EOF) << c.type;
        EXPECT_EQ(SSL_CTX_get_verify_mode(ctx.GetHandle()), SSL_VERIFY_PEER) << c.type;
        long mode = SSL_CTX_get_mode(ctx.GetHandle());
        EXPECT_EQ(mode & (SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_AUTO_RETRY),
                  SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_AUTO_RETRY);
        // This minimum applies besides the option bits, and the stricter limit wins: type 5 leaves
        // TLS 1.0 open in its options yet starts at 1.2, while type 11 also forbids 1.2 and so
        // starts at 1.3.
        EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx.GetHandle()), TLS1_2_VERSION) << c.type;
    }
}

// Every suite a context offers below TLS 1.3 has an ephemeral key exchange.
TEST_F(xSSLContextTest, OffersForwardSecretSuitesOnly)
{
    for (int type : {3, 5, 6, 9}) {
        xSSLContext ctx;
        ASSERT_TRUE(ctx.Create(type));
        SSL* ssl = SSL_new(ctx.GetHandle());
        ASSERT_NE(ssl, nullptr);
        STACK_OF(SSL_CIPHER)* list = SSL_get_ciphers(ssl);
        ASSERT_NE(list, nullptr);
        // Without this count a list holding only TLS 1.3 suites would pass with nothing checked.
        int tls12 = 0;
        for (int i = 0; i < sk_SSL_CIPHER_num(list); i++) {
            const SSL_CIPHER* c = sk_SSL_CIPHER_value(list, i);
            const int kx = SSL_CIPHER_get_kx_nid(c);
            if (kx == NID_kx_any)
                continue;  // TLS 1.3
            tls12++;
            EXPECT_TRUE(kx == NID_kx_ecdhe) << SSL_CIPHER_get_name(c);
        }
        EXPECT_GT(tls12, 0) << type;
        SSL_free(ssl);
    }
}

TEST_F(xSSLContextTest, CreateAgainReplacesAndDestroyEmpties)
{
    xSSLContext ctx;
    ASSERT_TRUE(ctx.Create(6));
    ASSERT_TRUE(ctx.LoadKey(s_strA, s_strA, "", 1));
    // Create without a Destroy in between must yield a fresh handle: the certificate loaded above
    // is gone afterwards.
    ASSERT_TRUE(ctx.Create(6));
    std::string fp;
    EXPECT_FALSE(ctx.GetCertificateFingerprint(fp));
    ctx.Destroy();
    EXPECT_FALSE(ctx.IsValid());
    EXPECT_EQ(ctx.GetHandle(), nullptr);
}

}  // namespace
