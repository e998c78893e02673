// The OCPP 1.6 certificate store: PEM files directly in the working directory, each named by a
// prefix and the SHA-256 digest of its PEM text ("cs_<hash>.pem" central-system roots,
// "fw_<hash>.pem" manufacturer roots, "cp_<hash>.pem" with "cp_<hash>.pem.key" the station's own
// certificate and key). It installs roots by use up to CertificateStoreMaxLength, lists them,
// reports their OCPP hash data and deletes them by it, makes certificate signing requests and
// installs the signed certificate, and checks firmware signing certificates.
//
// The key of the last signing request waits in a private folder of the working directory
// ("ocpp_keys", 0700, the key file created exclusively, never through a link, mode 0600). A
// signed certificate is taken only when it carries that key's public key and is within its
// validity; any other is refused with a security event. Stored keys are 0600.
//
// Installing a central-system root or the station's certificate points the stack setting at the
// new file ("TlsServerCertificateCa", "TlsClientCertificate", "TlsClientCertificatePrivateKey")
// and asks for a reconnection when a reconnect hook is set.
//
// Lock: m_lock (std::mutex) serialises every operation on the store's files and the pending key;
// a leaf lock. The reconnect hook and the security-event sink are called after it is released.
#pragma once

#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ocpp/config/i_charge_point_config.h"
#include "ocpp/config/i_ocpp_config.h"
#include "ocpp/types/ocpp16_enums.h"
#include "ocpp/x509/x509.h"

namespace zarn {

// A certificate as OCPP names it: digests of its issuer's name and key, and its serial number.
struct CertificateHashData {
    std::string issuerNameHash;  // lower-case hex digest of the DER-encoded issuer name
    std::string issuerKeyHash;   // lower-case hex digest of the (root's own) subject public key
    std::string serialNumber;    // upper-case hex, as the certificate gives it
};

class Ocpp16CertificateStore {
public:
    using HashAlgorithm = ocpp::types::ocpp16::HashAlgorithmEnumType;
    using CertificateUse = ocpp::types::ocpp16::CertificateUseEnumType;
    // A security event for the central system: its OCPP type ("InvalidChargePointCertificate")
    // and a text.
    using SecurityEventSink = std::function<void(const std::string& type, const std::string& info)>;
    using Clock = std::function<std::time_t()>;

    // The folder below the working directory that holds the pending signing key.
    static constexpr const char* kKeyFolder = "ocpp_keys";
    static constexpr const char* kPendingKeyName = "charge_point_key.key";

    Ocpp16CertificateStore(std::string workingDirectory, ocpp::config::IChargePointConfig& stack,
                           ocpp::config::IOcppConfig& ocpp);

    // Set before the stack starts; either may stay empty.
    void setReconnect(std::function<void()> reconnect) { m_reconnect = std::move(reconnect); }
    void setSecurityEventSink(SecurityEventSink sink) { m_securityEvent = std::move(sink); }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // InstallCertificate: Rejected when the store is full, Failed when the file cannot be written
    // or the certificate does not read, else Accepted.
    ocpp::types::ocpp16::InstallCertificateStatusEnumType caCertificateReceived(
        CertificateUse use, const ocpp::x509::Certificate& certificate);
    // CertificateSigned: true when the certificate carries the pending key's public key, is within
    // its validity and was stored with a copy of the key.
    bool chargePointCertificateReceived(const ocpp::x509::Certificate& certificate);
    // DeleteCertificate: the root whose hash data matches, by OCPP's form or by the issuer's
    // one-line text; the root in use for the connection is never removed (Failed).
    ocpp::types::ocpp16::DeleteCertificateStatusEnumType deleteCertificate(HashAlgorithm algorithm,
                                                                           const std::string& issuerNameHash,
                                                                           const std::string& issuerKeyHash,
                                                                           const std::string& serialNumber);
    // SignCertificate: a new prime256v1 key waits as the pending key; the request's PEM text, or
    // empty when it could not be made.
    std::string generateCsr();
    // GetInstalledCertificateIds: the roots of that use.
    std::vector<ocpp::x509::Certificate> installedCertificates(CertificateUse use) const;
    bool hasCentralSystemCaCertificateInstalled() const;
    bool hasChargePointCertificateInstalled() const;
    // SignedUpdateFirmware: Accepted when the signing certificate verifies against a manufacturer
    // root, else InvalidCertificate.
    ocpp::types::ocpp16::UpdateFirmwareStatusEnumType checkFirmwareSigningCertificate(
        const ocpp::x509::Certificate& signingCertificate) const;
    // The number of roots ("fw_", "cs_") in the store.
    unsigned installedCaCount() const;

    // OCPP's hash data of a certificate; empty texts when the digest cannot be made.
    static CertificateHashData hashData(const ocpp::x509::Certificate& certificate, HashAlgorithm algorithm);

    std::string pendingKeyPath() const;

private:
    // The store files whose names start with `prefix` and end with ".pem", in listing order.
    std::vector<std::string> storeFiles(const std::string& prefix) const;
    std::string storePath(const std::string& prefix, const ocpp::x509::Certificate& certificate) const;
    bool pendingKeyMatches(const ocpp::x509::Certificate& certificate, std::string& keyPem) const;
    void raiseSecurityEvent(const std::string& type, const std::string& info) const;

    std::string m_workingDirectory;
    ocpp::config::IChargePointConfig& m_stack;
    ocpp::config::IOcppConfig& m_ocpp;
    std::function<void()> m_reconnect;
    SecurityEventSink m_securityEvent;
    Clock m_clock = [] { return std::time(nullptr); };
    mutable std::mutex m_lock;
};

}  // namespace zarn
