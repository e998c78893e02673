// X.509 on OpenSSL for the certificate handling of the OCPP services: SHA-2 digests, PEM
// certificates (and chains) with their subject, issuer, serial number, public key, validity and
// verification against authorities, elliptic-curve private keys and certificate signing
// requests. Objects own their OpenSSL handles.
//
// Lock: none; an object is used by one thread at a time, different objects by any threads.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace ocpp::x509 {

// A hexadecimal serial number in OCPP's form (lower case, no leading zeros; "0" for zero), so
// that the form a certificate is listed with and the one a deletion names compare equal.
std::string ocppSerialNumber(const std::string& hex);

class Sha2 {
public:
    enum class Type : uint8_t { SHA256, SHA384, SHA512 };
    // Lower-case hex digest of `data`; empty when the digest cannot be made.
    static std::string hex(Type type, const void* data, size_t size);
    static std::string hex(Type type, const std::string& data) { return hex(type, data.data(), data.size()); }
};

// Writes a document's PEM text to a file (0600 for keys, 0644 otherwise); false on failure.
bool writePemFile(const std::string& path, const std::string& pem, bool secret);

class Certificate {
public:
    // The first certificate of `pem` (a chain when several follow); isValid() false when none
    // could be read.
    explicit Certificate(const std::string& pem);
    static Certificate fromFile(const std::string& path);
    ~Certificate();
    Certificate(const Certificate& other);
    Certificate& operator=(const Certificate& other);

    bool isValid() const { return m_cert != nullptr; }
    const std::string& pem() const { return m_pem; }
    // Names in OpenSSL's one-line form ("C = DE, CN = name").
    std::string subject() const;
    std::string issuer() const;
    std::string commonName() const;
    // Upper-case hex without separators.
    std::string serialNumberHex() const;
    // The serial number as OCPP's certificate hash data carries it: lower-case hex without
    // separators or leading zeros.
    std::string serialNumberOcpp() const { return ocppSerialNumber(serialNumberHex()); }
    // The subject public key's contents.
    std::vector<uint8_t> publicKey() const;
    // The issuer's name in DER, as OCPP's certificate hash data digests it.
    std::vector<uint8_t> issuerNameDer() const;
    std::time_t validityFrom() const;
    std::time_t validityTo() const;
    bool isSelfSigned() const;
    // The certificates that followed the first one in its PEM text.
    const std::vector<Certificate>& chain() const { return m_chain; }
    // Whether this certificate (with its own chain as intermediates) verifies against the
    // authorities at `now`.
    bool verify(const std::vector<Certificate>& authorities, std::time_t now = std::time(nullptr)) const;

    void* handle() const { return m_cert; }  // X509*

private:
    Certificate() = default;
    void* m_cert = nullptr;
    std::string m_pem;
    std::vector<Certificate> m_chain;
};

class PrivateKey {
public:
    // A new key pair on prime256v1; isValid() false when it could not be made.
    static PrivateKey generateEc();
    ~PrivateKey();
    PrivateKey(PrivateKey&& other) noexcept;
    PrivateKey& operator=(PrivateKey&& other) noexcept;
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;

    bool isValid() const { return m_key != nullptr; }
    // PKCS#8 PEM, encrypted with AES-256-CBC when a passphrase is given.
    std::string privatePem(const std::string& passphrase = std::string()) const;
    std::string publicPem() const;
    void* handle() const { return m_key; }  // EVP_PKEY*

private:
    PrivateKey() = default;
    void* m_key = nullptr;
};

struct Subject {
    std::string country;
    std::string state;
    std::string location;
    std::string organization;
    std::string organizationUnit;
    std::string commonName;
    std::string emailAddress;
};

class CertificateRequest {
public:
    // A request for `subject` (empty fields left out) signed with `key` and SHA-256; isValid()
    // false when it could not be made.
    CertificateRequest(const Subject& subject, const PrivateKey& key);
    bool isValid() const { return !m_pem.empty(); }
    const std::string& pem() const { return m_pem; }

private:
    std::string m_pem;
};

}  // namespace ocpp::x509
