#include "ocpp/x509/x509.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace ocpp::x509 {

namespace {

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::string nameText(const X509_NAME* name)
{
    if (name == nullptr) {
        return std::string();
    }
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE) < 0) {
        return std::string();
    }
    return bioText(bio.get());
}

std::time_t asTime(const ASN1_TIME* time)
{
    struct tm broken {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &broken) != 1) {
        return 0;
    }
    return timegm(&broken);
}

X509* asX509(void* p)
{
    return static_cast<X509*>(p);
}

}  // namespace

std::string Sha2::hex(Type type, const void* data, size_t size)
{
    const EVP_MD* md = type == Type::SHA256 ? EVP_sha256() : type == Type::SHA384 ? EVP_sha384() : EVP_sha512();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, md, nullptr) != 1) {
        return std::string();
    }
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0f];
    }
    return out;
}

bool writePemFile(const std::string& path, const std::string& pem, bool secret)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, secret ? 0600 : 0644);
    if (fd < 0) {
        return false;
    }
    if (secret) {
        ::fchmod(fd, 0600);
    }
    size_t done = 0;
    bool ok = true;
    while (done < pem.size()) {
        const ssize_t n = ::write(fd, pem.data() + done, pem.size() - done);
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

Certificate::Certificate(const std::string& pem)
{
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return;
    }
    X509* first = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (first == nullptr) {
        return;
    }
    m_cert = first;
    Bio out(BIO_new(BIO_s_mem()));
    if (out && PEM_write_bio_X509(out.get(), first) == 1) {
        m_pem = bioText(out.get());
    }
    while (X509* next = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        Certificate link;
        link.m_cert = next;
        Bio text(BIO_new(BIO_s_mem()));
        if (text && PEM_write_bio_X509(text.get(), next) == 1) {
            link.m_pem = bioText(text.get());
        }
        m_chain.push_back(std::move(link));
    }
}

Certificate Certificate::fromFile(const std::string& path)
{
    Bio bio(BIO_new_file(path.c_str(), "r"));
    if (!bio) {
        return Certificate(std::string());
    }
    std::string text;
    char buffer[4096];
    int n;
    while ((n = BIO_read(bio.get(), buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    return Certificate(text);
}

Certificate::~Certificate()
{
    X509_free(asX509(m_cert));
}

Certificate::Certificate(const Certificate& other) : m_pem(other.m_pem), m_chain(other.m_chain)
{
    if (other.m_cert != nullptr && X509_up_ref(asX509(other.m_cert)) == 1) {
        m_cert = other.m_cert;
    }
}

Certificate& Certificate::operator=(const Certificate& other)
{
    if (this != &other) {
        Certificate copy(other);
        std::swap(m_cert, copy.m_cert);
        std::swap(m_pem, copy.m_pem);
        std::swap(m_chain, copy.m_chain);
    }
    return *this;
}

std::string Certificate::subject() const
{
    return m_cert ? nameText(X509_get_subject_name(asX509(m_cert))) : std::string();
}

std::string Certificate::issuer() const
{
    return m_cert ? nameText(X509_get_issuer_name(asX509(m_cert))) : std::string();
}

std::string Certificate::commonName() const
{
    if (m_cert == nullptr) {
        return std::string();
    }
    char cn[256];
    const int n = X509_NAME_get_text_by_NID(X509_get_subject_name(asX509(m_cert)), NID_commonName, cn, sizeof(cn));
    return n > 0 ? std::string(cn, static_cast<size_t>(n)) : std::string();
}

std::string ocppSerialNumber(const std::string& hex)
{
    std::string out;
    for (const char c : hex) {
        if (out.empty() && c == '0') {
            continue;
        }
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out.empty() && !hex.empty() ? "0" : out;
}

std::string Certificate::serialNumberHex() const
{
    if (m_cert == nullptr) {
        return std::string();
    }
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(asX509(m_cert)), nullptr);
    if (number == nullptr) {
        return std::string();
    }
    char* hex = BN_bn2hex(number);
    std::string out = hex != nullptr ? hex : "";
    OPENSSL_free(hex);
    BN_free(number);
    return out;
}

std::vector<uint8_t> Certificate::issuerNameDer() const
{
    if (m_cert == nullptr) {
        return {};
    }
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(X509_get_issuer_name(asX509(m_cert)), &der);
    if (n <= 0 || der == nullptr) {
        return {};
    }
    std::vector<uint8_t> out(der, der + n);
    OPENSSL_free(der);
    return out;
}

std::vector<uint8_t> Certificate::publicKey() const
{
    if (m_cert == nullptr) {
        return {};
    }
    const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(asX509(m_cert));
    if (key == nullptr) {
        return {};
    }
    const unsigned char* data = ASN1_STRING_get0_data(key);
    return std::vector<uint8_t>(data, data + ASN1_STRING_length(key));
}

std::time_t Certificate::validityFrom() const
{
    return m_cert ? asTime(X509_get0_notBefore(asX509(m_cert))) : 0;
}

std::time_t Certificate::validityTo() const
{
    return m_cert ? asTime(X509_get0_notAfter(asX509(m_cert))) : 0;
}

bool Certificate::isSelfSigned() const
{
    return m_cert != nullptr && (X509_get_extension_flags(asX509(m_cert)) & EXFLAG_SS) != 0;
}

bool Certificate::verify(const std::vector<Certificate>& authorities, std::time_t now) const
{
    if (m_cert == nullptr || authorities.empty()) {
        return false;
    }
    X509_STORE* store = X509_STORE_new();
    STACK_OF(X509)* intermediates = sk_X509_new_null();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    bool ok = store != nullptr && intermediates != nullptr && context != nullptr;
    for (const Certificate& authority : authorities) {
        ok = ok && authority.m_cert != nullptr && X509_STORE_add_cert(store, asX509(authority.m_cert)) == 1;
    }
    for (const Certificate& link : m_chain) {
        ok = ok && link.m_cert != nullptr && sk_X509_push(intermediates, asX509(link.m_cert)) > 0;
    }
    if (ok && X509_STORE_CTX_init(context, store, asX509(m_cert), intermediates) == 1) {
        X509_STORE_CTX_set_time(context, 0, now);
        ok = X509_verify_cert(context) == 1;
    } else {
        ok = false;
    }
    X509_STORE_CTX_free(context);
    sk_X509_free(intermediates);  // the certificates stay owned by their objects
    X509_STORE_free(store);
    return ok;
}

PrivateKey PrivateKey::generateEc()
{
    PrivateKey key;
    key.m_key = EVP_EC_gen("prime256v1");
    return key;
}

PrivateKey::~PrivateKey()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_key));
}

PrivateKey::PrivateKey(PrivateKey&& other) noexcept : m_key(other.m_key)
{
    other.m_key = nullptr;
}

PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept
{
    std::swap(m_key, other.m_key);
    return *this;
}

std::string PrivateKey::privatePem(const std::string& passphrase) const
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || m_key == nullptr) {
        return std::string();
    }
    const EVP_CIPHER* cipher = passphrase.empty() ? nullptr : EVP_aes_256_cbc();
    if (PEM_write_bio_PKCS8PrivateKey(bio.get(), static_cast<EVP_PKEY*>(m_key), cipher,
                                      passphrase.empty() ? nullptr : passphrase.data(),
                                      static_cast<int>(passphrase.size()), nullptr, nullptr) != 1) {
        return std::string();
    }
    return bioText(bio.get());
}

std::string PrivateKey::publicPem() const
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || m_key == nullptr || PEM_write_bio_PUBKEY(bio.get(), static_cast<EVP_PKEY*>(m_key)) != 1) {
        return std::string();
    }
    return bioText(bio.get());
}

CertificateRequest::CertificateRequest(const Subject& subject, const PrivateKey& key)
{
    if (!key.isValid()) {
        return;
    }
    X509_REQ* request = X509_REQ_new();
    X509_NAME* name = X509_NAME_new();
    bool ok = request != nullptr && name != nullptr;
    const std::pair<const char*, const std::string*> fields[] = {
        {"C", &subject.country},
        {"ST", &subject.state},
        {"L", &subject.location},
        {"O", &subject.organization},
        {"OU", &subject.organizationUnit},
        {"CN", &subject.commonName},
        {"emailAddress", &subject.emailAddress},
    };
    for (const auto& [field, value] : fields) {
        if (ok && !value->empty()) {
            ok = X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                            reinterpret_cast<const unsigned char*>(value->c_str()), -1, -1, 0) == 1;
        }
    }
    EVP_PKEY* pkey = static_cast<EVP_PKEY*>(key.handle());
    ok = ok && X509_REQ_set_version(request, 0) == 1 && X509_REQ_set_subject_name(request, name) == 1 &&
         X509_REQ_set_pubkey(request, pkey) == 1 && X509_REQ_sign(request, pkey, EVP_sha256()) > 0;
    if (ok) {
        Bio bio(BIO_new(BIO_s_mem()));
        if (bio && PEM_write_bio_X509_REQ(bio.get(), request) == 1) {
            m_pem = bioText(bio.get());
        }
    }
    X509_NAME_free(name);
    X509_REQ_free(request);
}

}  // namespace ocpp::x509
