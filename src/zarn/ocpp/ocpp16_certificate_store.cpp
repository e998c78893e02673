#include "zarn/ocpp/ocpp16_certificate_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "log/logging.h"
#include "zarn/private_file.h"

namespace zarn {

namespace {

using ocpp::types::ocpp16::DeleteCertificateStatusEnumType;
using ocpp::types::ocpp16::InstallCertificateStatusEnumType;
using ocpp::types::ocpp16::UpdateFirmwareStatusEnumType;
using ocpp::x509::Certificate;
using ocpp::x509::Sha2;

Sha2::Type digestOf(ocpp::types::ocpp16::HashAlgorithmEnumType algorithm)
{
    switch (algorithm) {
    case ocpp::types::ocpp16::HashAlgorithmEnumType::SHA384:
        return Sha2::Type::SHA384;
    case ocpp::types::ocpp16::HashAlgorithmEnumType::SHA512:
        return Sha2::Type::SHA512;
    default:
        return Sha2::Type::SHA256;
    }
}

const char* prefixOf(ocpp::types::ocpp16::CertificateUseEnumType use)
{
    return use == ocpp::types::ocpp16::CertificateUseEnumType::ManufacturerRootCertificate ? "fw_" : "cs_";
}

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string readWhole(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::string();
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        content.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return content;
}

// Writes a new file exclusively (never through a link) with mode 0600; false on failure.
bool createPrivateFile(const std::string& path, const std::string& content)
{
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t written = ::write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        ok = written > 0;
        done += ok ? static_cast<size_t>(written) : 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
    }
    return ok;
}

// The DER form of the certificate's issuer name; empty when it cannot be encoded.
std::string issuerNameDer(const Certificate& certificate)
{
    const X509_NAME* issuer = X509_get_issuer_name(static_cast<X509*>(certificate.handle()));
    unsigned char* der = nullptr;
    const int length = issuer != nullptr ? i2d_X509_NAME(issuer, &der) : -1;
    if (length <= 0) {
        return std::string();
    }
    std::string text(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return text;
}

int noPassphrase(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*userdata*/)
{
    return 0;
}

int givenPassphrase(char* buffer, int size, int /*rwflag*/, void* userdata)
{
    const std::string& passphrase = *static_cast<const std::string*>(userdata);
    const int length = static_cast<int>(passphrase.size());
    if (length > size) {
        return 0;
    }
    std::memcpy(buffer, passphrase.data(), passphrase.size());
    return length;
}

}  // namespace

Ocpp16CertificateStore::Ocpp16CertificateStore(std::string workingDirectory, ocpp::config::IChargePointConfig& stack,
                                               ocpp::config::IOcppConfig& ocpp)
    : m_workingDirectory(std::move(workingDirectory)), m_stack(stack), m_ocpp(ocpp)
{
}

std::string Ocpp16CertificateStore::pendingKeyPath() const
{
    return m_workingDirectory + "/" + kKeyFolder + "/" + kPendingKeyName;
}

std::vector<std::string> Ocpp16CertificateStore::storeFiles(const std::string& prefix) const
{
    std::vector<std::string> files;
    std::error_code error;
    for (std::filesystem::directory_iterator it(m_workingDirectory, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && endsWith(name, ".pem") && it->is_regular_file(error) &&
            !it->is_symlink(error)) {
            files.push_back(it->path().string());
        }
    }
    return files;
}

std::string Ocpp16CertificateStore::storePath(const std::string& prefix, const Certificate& certificate) const
{
    return m_workingDirectory + "/" + prefix + Sha2::hex(Sha2::Type::SHA256, certificate.pem()) + ".pem";
}

unsigned Ocpp16CertificateStore::installedCaCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<unsigned>(storeFiles("fw_").size() + storeFiles("cs_").size());
}

CertificateHashData Ocpp16CertificateStore::hashData(const Certificate& certificate, HashAlgorithm algorithm)
{
    CertificateHashData data;
    if (!certificate.isValid()) {
        return data;
    }
    const Sha2::Type type = digestOf(algorithm);
    const std::string issuer = issuerNameDer(certificate);
    const std::vector<uint8_t> key = certificate.publicKey();
    data.issuerNameHash = issuer.empty() ? std::string() : Sha2::hex(type, issuer);
    data.issuerKeyHash = key.empty() ? std::string() : Sha2::hex(type, key.data(), key.size());
    data.serialNumber = certificate.serialNumberOcpp();
    return data;
}

InstallCertificateStatusEnumType Ocpp16CertificateStore::caCertificateReceived(CertificateUse use,
                                                                               const Certificate& certificate)
{
    LOG_INFO("OCPP 1.6: CA certificate installation requested: type = {} - certificate subject = {}",
             ocpp::types::ocpp16::toString(use), certificate.isValid() ? certificate.subject() : std::string());
    std::string path;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!certificate.isValid()) {
            return InstallCertificateStatusEnumType::Failed;
        }
        const unsigned count = static_cast<unsigned>(storeFiles("fw_").size() + storeFiles("cs_").size());
        path = storePath(prefixOf(use), certificate);
        const bool replacing = std::filesystem::exists(path);
        if (!replacing && count >= m_ocpp.certificateStoreMaxLength()) {
            LOG_WARN("OCPP 1.6: maximum number of certificates reached");
            return InstallCertificateStatusEnumType::Rejected;
        }
        if (!replaceFileWhole(path, certificate.pem(), 0644)) {
            LOG_WARN("OCPP 1.6: unable to save certificate: {}", path);
            return InstallCertificateStatusEnumType::Failed;
        }
        LOG_INFO("OCPP 1.6: certificate saved: {}", path);
        if (use != CertificateUse::CentralSystemRootCertificate) {
            return InstallCertificateStatusEnumType::Accepted;
        }
        m_stack.setConfigValue("TlsServerCertificateCa", path);
    }
    if (m_reconnect) {
        m_reconnect();
    }
    return InstallCertificateStatusEnumType::Accepted;
}

bool Ocpp16CertificateStore::pendingKeyMatches(const Certificate& certificate, std::string& keyPem) const
{
    keyPem = readWhole(pendingKeyPath());
    if (keyPem.empty()) {
        return false;
    }
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())),
                                                  &BIO_free);
    std::string passphrase = m_stack.tlsClientCertificatePrivateKeyPassphrase();
    EVP_PKEY* key = bio == nullptr       ? nullptr
                    : passphrase.empty() ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr)
                                         : PEM_read_bio_PrivateKey(bio.get(), nullptr, givenPassphrase, &passphrase);
    ERR_clear_error();
    if (key == nullptr) {
        return false;
    }
    const EVP_PKEY* carried = X509_get0_pubkey(static_cast<X509*>(certificate.handle()));
    const bool same = carried != nullptr && EVP_PKEY_eq(key, carried) == 1;
    EVP_PKEY_free(key);
    return same;
}

bool Ocpp16CertificateStore::chargePointCertificateReceived(const Certificate& certificate)
{
    LOG_INFO("OCPP 1.6: charge point certificate installation requested: certificate subject = {}",
             certificate.isValid() ? certificate.subject() : std::string());
    const char* refusal = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string keyPem;
        const std::time_t now = m_clock();
        if (!certificate.isValid()) {
            refusal = "the certificate does not read";
        } else if (!pendingKeyMatches(certificate, keyPem)) {
            refusal = "the certificate does not carry the key of the last signing request";
        } else if (now < certificate.validityFrom() || now > certificate.validityTo()) {
            refusal = "the certificate is not within its validity";
        } else {
            const std::string path = storePath("cp_", certificate);
            const std::string keyPath = path + ".key";
            if (!replaceFileWhole(keyPath, keyPem, 0600) || !replaceFileWhole(path, certificate.pem(), 0644)) {
                LOG_WARN("OCPP 1.6: unable to save certificate: {}", path);
                return false;
            }
            ::unlink(pendingKeyPath().c_str());
            LOG_INFO("OCPP 1.6: certificate saved: {}", path);
            m_stack.setConfigValue("TlsClientCertificate", path);
            m_stack.setConfigValue("TlsClientCertificatePrivateKey", keyPath);
        }
    }
    if (refusal != nullptr) {
        LOG_WARN("OCPP 1.6: charge point certificate refused: {}", refusal);
        raiseSecurityEvent("InvalidChargePointCertificate", refusal);
        return false;
    }
    if (m_reconnect) {
        m_reconnect();
    }
    return true;
}

DeleteCertificateStatusEnumType Ocpp16CertificateStore::deleteCertificate(HashAlgorithm algorithm,
                                                                          const std::string& issuerNameHash,
                                                                          const std::string& issuerKeyHash,
                                                                          const std::string& serialNumber)
{
    LOG_INFO("OCPP 1.6: CA certificate deletion requested: hash = {} - serial number = {}",
             ocpp::types::ocpp16::toString(algorithm), serialNumber);
    std::lock_guard<std::mutex> guard(m_lock);
    const Sha2::Type type = digestOf(algorithm);
    const std::string inUse = m_stack.tlsServerCertificateCa();
    DeleteCertificateStatusEnumType answer = DeleteCertificateStatusEnumType::NotFound;
    for (const char* prefix : {"fw_", "cs_"}) {
        for (const std::string& path : storeFiles(prefix)) {
            const Certificate certificate(readWhole(path));
            // The serial as listed (GetInstalledCertificateIds), in whatever case or padding.
            if (!certificate.isValid() ||
                certificate.serialNumberOcpp() != ocpp::x509::ocppSerialNumber(serialNumber)) {
                continue;
            }
            const CertificateHashData ocppForm = hashData(certificate, algorithm);
            const std::vector<uint8_t> key = certificate.publicKey();
            // OCPP's form (DER issuer name), or the issuer's one-line text.
            const bool keyMatches = ocppForm.issuerKeyHash == issuerKeyHash;
            const bool nameMatches =
                ocppForm.issuerNameHash == issuerNameHash || Sha2::hex(type, certificate.issuer()) == issuerNameHash;
            if (!keyMatches || !nameMatches || key.empty()) {
                continue;
            }
            std::error_code error;
            if (!inUse.empty() && std::filesystem::equivalent(path, inUse, error)) {
                LOG_WARN("OCPP 1.6: {} is the CA in use, not deleted", path);
                answer = DeleteCertificateStatusEnumType::Failed;
            } else if (::unlink(path.c_str()) == 0) {
                LOG_INFO("OCPP 1.6: certificate deleted: {}", path);
                answer = DeleteCertificateStatusEnumType::Accepted;
            } else {
                answer = DeleteCertificateStatusEnumType::Failed;
            }
        }
    }
    return answer;
}

std::string Ocpp16CertificateStore::generateCsr()
{
    LOG_INFO("OCPP 1.6: generate CSR requested");
    const ocpp::x509::PrivateKey key = ocpp::x509::PrivateKey::generateEc();
    if (!key.isValid()) {
        return std::string();
    }
    ocpp::x509::Subject subject;
    subject.country = m_stack.clientCertificateRequestSubjectCountry();
    subject.state = m_stack.clientCertificateRequestSubjectState();
    subject.location = m_stack.clientCertificateRequestSubjectLocation();
    subject.organization = m_ocpp.cpoName();
    subject.organizationUnit = m_stack.clientCertificateRequestSubjectOrganizationUnit();
    subject.commonName = m_stack.chargePointSerialNumber();
    subject.emailAddress = m_stack.clientCertificateRequestSubjectEmail();
    const ocpp::x509::CertificateRequest request(subject, key);
    if (!request.isValid()) {
        return std::string();
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if (!ensurePrivateDirectory(m_workingDirectory + "/" + kKeyFolder) ||
        !createPrivateFile(pendingKeyPath(), key.privatePem(m_stack.tlsClientCertificatePrivateKeyPassphrase()))) {
        LOG_WARN("OCPP 1.6: cannot store the signing request's key: {}", std::strerror(errno));
        return std::string();
    }
    return request.pem();
}

std::vector<Certificate> Ocpp16CertificateStore::installedCertificates(CertificateUse use) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<Certificate> certificates;
    for (const std::string& path : storeFiles(prefixOf(use))) {
        Certificate certificate(readWhole(path));
        if (certificate.isValid()) {
            certificates.push_back(std::move(certificate));
        }
    }
    return certificates;
}

bool Ocpp16CertificateStore::hasCentralSystemCaCertificateInstalled() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return !storeFiles("cs_").empty() && !m_stack.tlsServerCertificateCa().empty();
}

bool Ocpp16CertificateStore::hasChargePointCertificateInstalled() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_stack.tlsClientCertificate().empty() || m_stack.tlsClientCertificatePrivateKey().empty()) {
        return false;
    }
    for (const std::string& path : storeFiles("cp_")) {
        if (std::filesystem::is_regular_file(path + ".key")) {
            return true;
        }
    }
    return false;
}

UpdateFirmwareStatusEnumType Ocpp16CertificateStore::checkFirmwareSigningCertificate(
    const Certificate& signingCertificate) const
{
    LOG_INFO("OCPP 1.6: check of firmware signing certificate requested: subject = {}",
             signingCertificate.isValid() ? signingCertificate.subject() : std::string());
    const std::vector<Certificate> roots = installedCertificates(CertificateUse::ManufacturerRootCertificate);
    if (roots.empty()) {
        LOG_WARN("OCPP 1.6: no manufacturer CA installed");
        return UpdateFirmwareStatusEnumType::InvalidCertificate;
    }
    const std::time_t now = m_clock();
    for (const Certificate& root : roots) {
        if (signingCertificate.isValid() && signingCertificate.verify({root}, now)) {
            return UpdateFirmwareStatusEnumType::Accepted;
        }
    }
    return UpdateFirmwareStatusEnumType::InvalidCertificate;
}

void Ocpp16CertificateStore::raiseSecurityEvent(const std::string& type, const std::string& info) const
{
    if (m_securityEvent) {
        m_securityEvent(type, info);
    }
}

}  // namespace zarn
