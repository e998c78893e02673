// X.509 against certificates, keys and requests that the openssl command makes and checks.
#include "ocpp/x509/x509.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "support/test_certificates.h"
#include "support/test_support.h"

namespace {

using namespace ocpp::x509;

// The first line the command prints, without its line end.
std::string firstLine(const std::string& command)
{
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return std::string();
    }
    char line[1024] = {0};
    const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
    ::pclose(pipe);
    std::string out = read ? line : "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::string after(const std::string& text, const std::string& prefix)
{
    return text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : "<" + text + ">";
}

TEST(Sha2, KnownDigests)
{
    EXPECT_EQ(Sha2::hex(Sha2::Type::SHA256, "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha2::hex(Sha2::Type::SHA384, "abc").size(), 96u);
    EXPECT_EQ(Sha2::hex(Sha2::Type::SHA512, "").substr(0, 16), "cf83e1357eefb8bd");
}

TEST(Certificate, ReadsWhatOpensslWrote)
{
    zarn::test::TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    for (const char* name : {"ca", "server", "untrusted", "expired"}) {
        const std::string file = certs.certFile(name);
        const Certificate cert = Certificate::fromFile(file);
        ASSERT_TRUE(cert.isValid()) << name;
        EXPECT_EQ(cert.subject(),
                  after(firstLine("openssl x509 -in " + file + " -noout -subject -nameopt oneline"), "subject="))
            << name;
        EXPECT_EQ(cert.issuer(),
                  after(firstLine("openssl x509 -in " + file + " -noout -issuer -nameopt oneline"), "issuer="))
            << name;
        EXPECT_EQ(cert.serialNumberHex(), after(firstLine("openssl x509 -in " + file + " -noout -serial"), "serial="))
            << name;
        EXPECT_EQ(cert.isSelfSigned(), std::string(name) == "ca") << name;
        EXPECT_FALSE(cert.publicKey().empty()) << name;
    }
    EXPECT_EQ(Certificate::fromFile(certs.certFile("server")).commonName(), "server");
}

TEST(Certificate, VerifiesAgainstItsAuthorityOnly)
{
    zarn::test::TestCertificates certs;
    ASSERT_TRUE(certs.ok());
    const std::vector<Certificate> ca{Certificate::fromFile(certs.caFile())};
    const std::vector<Certificate> other{Certificate::fromFile(certs.certFile("other-ca"))};
    EXPECT_TRUE(Certificate::fromFile(certs.certFile("server")).verify(ca));
    EXPECT_FALSE(Certificate::fromFile(certs.certFile("untrusted")).verify(ca));
    EXPECT_TRUE(Certificate::fromFile(certs.certFile("untrusted")).verify(other));
    EXPECT_FALSE(Certificate::fromFile(certs.certFile("expired")).verify(ca));
    EXPECT_FALSE(Certificate::fromFile(certs.certFile("server")).verify({}));
    // A chain in one text: the certificate and its authority.
    const Certificate chained(zarn::test::readFile(certs.certFile("server")) + zarn::test::readFile(certs.caFile()));
    ASSERT_EQ(chained.chain().size(), 1u);
    EXPECT_EQ(chained.chain()[0].subject(), ca[0].subject());
}

TEST(Certificate, GarbageIsNoCertificate)
{
    for (const char* text : {"", "not pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
        const Certificate cert(text);
        EXPECT_FALSE(cert.isValid()) << text;
        EXPECT_EQ(cert.subject(), "");
        EXPECT_FALSE(cert.verify({cert}));
    }
}

TEST(CertificateRequest, OpensslVerifiesItAndReadsItsSubject)
{
    zarn::test::TempDir dir;
    PrivateKey key = PrivateKey::generateEc();
    ASSERT_TRUE(key.isValid());
    Subject subject;
    subject.country = "DE";
    subject.organization = "ZARNtech";
    subject.organizationUnit = "Examples";
    subject.commonName = "SN-77";
    const CertificateRequest request(subject, key);
    ASSERT_TRUE(request.isValid());
    const std::string file = dir.file("req.pem");
    ASSERT_TRUE(writePemFile(file, request.pem(), false));
    EXPECT_EQ(std::system(("openssl req -in " + file + " -noout -verify >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(after(firstLine("openssl req -in " + file + " -noout -subject -nameopt oneline"), "subject="),
              "C = DE, O = ZARNtech, OU = Examples, CN = SN-77");

    // The key file is the owner's only; with a passphrase openssl needs it to read the key.
    const std::string keyFile = dir.file("key.pem");
    ASSERT_TRUE(writePemFile(keyFile, key.privatePem("pass phrase"), true));
    struct stat info {};
    ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(std::system(("openssl pkey -in " + keyFile + " -passin pass:wrong -noout >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(
        std::system(("openssl pkey -in " + keyFile + " -passin 'pass:pass phrase' -noout >/dev/null 2>&1").c_str()), 0);
}

}  // namespace
