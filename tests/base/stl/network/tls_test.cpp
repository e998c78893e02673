#include <cstring>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <gtest/gtest.h>

#include "stl/network/tls.h"
#include "support/log_capture.h"

using stl::ErrorE;
using zarn::test::LogCapture;

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key makeKey()
{
    return Key(EVP_EC_gen("P-256"));
}

// A self-signed certificate for the common name.
Cert makeCert(EVP_PKEY* key, const char* commonName)
{
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_sign(cert.get(), key, EVP_sha256());
    return cert;
}

int verify(X509* cert, X509* trusted)
{
    X509_STORE* store = X509_STORE_new();
    if (trusted != nullptr) {
        X509_STORE_add_cert(store, trusted);
    }
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, cert, nullptr);
    const int result = network::SSL_certVerifyCB(context, nullptr);
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    return result;
}

}  // namespace

TEST(TlsStartUp, NetworkLibraryStartsTheTlsLibrary)
{
    EXPECT_EQ(network::initSecurityLayer(), ErrorE::Ok);
    EXPECT_EQ(network::init(), ErrorE::Ok);
    EXPECT_EQ(network::deinit(), ErrorE::Ok);
}

TEST(TlsCallbacks, PasswordIsCopiedOnlyWhenItFitsAndNeverLogged)
{
    char password[] = "hello";
    struct Row {
        void* userdata;
        int size;
        int result;
        const char* message;  // error line, or nullptr
    };
    const Row rows[] = {
        {password, 6, 5, nullptr},
        {password, 64, 5, nullptr},
        {password, 5, 0, "[SSL] Password too long for buffer"},
        {password, 0, 0, "[SSL] Password too long for buffer"},
        {nullptr, 64, 0, "[SSL] Private key password callback called without userdata"},
    };
    for (const Row& row : rows) {
        char buffer[64];
        std::memset(buffer, 'x', sizeof buffer);
        LogCapture log;
        EXPECT_EQ(network::SSL_pkPassCB(buffer, row.size, 0, row.userdata), row.result) << row.size;
        if (row.result > 0) {
            EXPECT_EQ(std::memcmp(buffer, "hello", 6), 0);  // with its NUL
            EXPECT_EQ(buffer[6], 'x');
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_TRUE(log.contains("error", row.message)) << log.text();
            EXPECT_EQ(buffer[0], 'x');
        }
        EXPECT_EQ(log.text().find("hello"), std::string::npos);
    }
}

TEST(TlsCallbacks, PasswordCallbackUnlocksAnEncryptedKey)
{
    Key key = makeKey();
    ASSERT_TRUE(key);
    BIO* pem = BIO_new(BIO_s_mem());
    char secret[] = "s3cret-pass";
    ASSERT_EQ(PEM_write_bio_PrivateKey(pem, key.get(), EVP_aes_128_cbc(), reinterpret_cast<unsigned char*>(secret),
                                       static_cast<int>(std::strlen(secret)), nullptr, nullptr),
              1);
    char* data = nullptr;
    const long size = BIO_get_mem_data(pem, &data);
    const std::string text(data, static_cast<size_t>(size));
    BIO_free(pem);

    BIO* right = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    Key loaded(PEM_read_bio_PrivateKey(right, nullptr, network::SSL_pkPassCB, secret));
    BIO_free(right);
    EXPECT_TRUE(loaded);

    char wrongPassword[] = "wrong";
    BIO* wrong = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    Key refused(PEM_read_bio_PrivateKey(wrong, nullptr, network::SSL_pkPassCB, wrongPassword));
    BIO_free(wrong);
    EXPECT_FALSE(refused);
    ERR_clear_error();
}

TEST(TlsCallbacks, RecordNamesByContentAndHandshakeType)
{
    struct Row {
        int content;
        int handshake;
        const char* name;
    };
    const Row rows[] = {
        {20, 1, "ChangeCipherSpec"},    {21, 1, "Alert"},        {23, 1, "ApplicationData"},
        {22, 1, "ClientHello"},         {22, 2, "ServerHello"},  {22, 4, "NewSessionTicket"},
        {22, 8, "EncryptedExtensions"}, {22, 11, "Certificate"}, {22, 13, "CertificateRequest"},
        {22, 15, "CertificateVerify"},  {22, 20, "Finished"},    {22, 99, "OtherHandshake"},
        {22, -1, "OtherHandshake"},     {24, -1, "Unknown"},     {0, 1, "Unknown"},
    };
    for (const Row& row : rows) {
        EXPECT_STREQ(network::SSL_msgType(row.content, row.handshake), row.name) << row.content << "/" << row.handshake;
    }
}

TEST(TlsCallbacks, MessageTraceGoesToStandardError)
{
    const unsigned char hello[] = {1, 0, 0, 1};
    const unsigned char finished[] = {20};
    testing::internal::CaptureStderr();
    network::SSL_msgCb(1, TLS1_3_VERSION, 22, hello, sizeof hello, nullptr, nullptr);
    network::SSL_msgCb(0, TLS1_3_VERSION, 22, finished, sizeof finished, nullptr, nullptr);
    network::SSL_msgCb(0, TLS1_3_VERSION, 22, nullptr, 0, nullptr, nullptr);
    network::SSL_msgCb(0, TLS1_3_VERSION, 21, hello, 2, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[TLS] >>> ClientHello (ContentType: 22, Length: 4)\n"
              "[TLS] <<< Finished (ContentType: 22, Length: 1)\n"
              "[TLS] <<< OtherHandshake (ContentType: 22, Length: 0)\n"
              "[TLS] <<< Alert (ContentType: 21, Length: 2)\n");
}

TEST(TlsCallbacks, ConnectionProgressLines)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    SSL* ssl = SSL_new(context);
    ASSERT_NE(ssl, nullptr);
    const std::string handle = "[" + std::to_string(reinterpret_cast<uintptr_t>(ssl)) + "] ";
    const std::string state = SSL_state_string_long(ssl);

    struct Row {
        int where;
        int ret;
        const char* level;
        std::string message;
    };
    const Row rows[] = {
        {SSL_CB_LOOP | SSL_ST_CONNECT, 1, "info", "LOOP - " + state},
        {SSL_CB_ALERT | SSL_CB_READ, (2 << 8) | 40, "error", "ALERT - Dir: READ Level: 2 Msg: handshake failure"},
        {SSL_CB_ALERT | SSL_CB_WRITE, (1 << 8) | 0, "error", "ALERT - Dir: WRITE Level: 1 Msg: close notify"},
        {SSL_CB_EXIT, 0, "error", "EXIT - " + state + " - failed"},
        {SSL_CB_EXIT, -1, "error", "EXIT - " + state + " - error"},
        {SSL_CB_EXIT, 1, "info", "EXIT - " + state + " - ok"},
    };
    for (const Row& row : rows) {
        LogCapture log;
        network::SSL_CTX_infoCb(ssl, row.where, row.ret);
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string(row.level) + "|" + handle + row.message});
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
}

TEST(TlsCallbacks, CertificateVerificationFailureNamesDepthReasonAndSubject)
{
    Key key = makeKey();
    Cert cert = makeCert(key.get(), "zarn-test");
    {
        LogCapture log;
        EXPECT_EQ(verify(cert.get(), nullptr), 0);
        EXPECT_TRUE(log.contains("error", "[SSL] Certificate verification failed at depth 0: ")) << log.text();
        EXPECT_TRUE(log.contains("error", "(/CN=zarn-test)")) << log.text();
    }
    {
        LogCapture log;
        EXPECT_EQ(verify(cert.get(), cert.get()), 1);
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
}

TEST(TlsCallbacks, EarlyDataIsRefusedAndErrorLinesAreLoggedCut)
{
    EXPECT_EQ(network::SSL_allowEarlyDataCb(nullptr, nullptr), 0);

    LogCapture log;
    EXPECT_EQ(network::SSL_testErrPrint("abcdef", 3, nullptr), 1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"debug|abc"});

    // The library's error texts are there once the network library has started.
    ASSERT_EQ(network::init(), ErrorE::Ok);
    log.clear();
    ERR_raise(ERR_LIB_SSL, SSL_R_NO_CIPHER_MATCH);
    ERR_print_errors_cb(network::SSL_testErrPrint, nullptr);
    EXPECT_TRUE(log.contains("debug", "no cipher match")) << log.text();
}

TEST(TlsSocket, StateMovesWithTheObject)
{
    network::SSLSocketBase a;
    EXPECT_TRUE(a.hasState());
    network::SSLSocketBase b(std::move(a));
    EXPECT_TRUE(b.hasState());
    EXPECT_FALSE(a.hasState());
    network::SSLSocketBase c;
    c = std::move(b);
    EXPECT_TRUE(c.hasState());
    EXPECT_FALSE(b.hasState());
}
