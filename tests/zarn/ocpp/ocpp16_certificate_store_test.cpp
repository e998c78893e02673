// The OCPP 1.6 certificate store against certificates made with the openssl command: roots
// installed by use and counted, listed then deleted by their hash data, the root in use kept; a
// signing request whose key waits in a private folder and the signed certificate taken only
// with that key and within its validity; firmware signing certificates checked against the
// manufacturer roots.
#include "zarn/ocpp/ocpp16_certificate_store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/test_certificates.h"
#include "support/test_support.h"
#include "zarn/ocpp/charge_point_config.h"
#include "zarn/ocpp/ocpp_ini_builder.h"

namespace zarn::test {
namespace {

using ocpp::types::ocpp16::CertificateUseEnumType;
using ocpp::types::ocpp16::DeleteCertificateStatusEnumType;
using ocpp::types::ocpp16::HashAlgorithmEnumType;
using ocpp::types::ocpp16::InstallCertificateStatusEnumType;
using ocpp::types::ocpp16::UpdateFirmwareStatusEnumType;
using ocpp::x509::Certificate;

const OcppStationData kStation{"Operator", "ModelX", "SN-77", "3.0.0", 1};

unsigned modeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class Ocpp16CertificateStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_certs.ok());
        m_store.setReconnect([this] { ++m_reconnects; });
        m_store.setSecurityEventSink([this](const std::string& type, const std::string&) { m_events.push_back(type); });
    }

    Certificate load(const std::string& path) const { return Certificate(readFile(path)); }
    Certificate ca() const { return load(m_certs.caFile()); }
    Certificate otherCa() const { return load(m_certs.certFile("other-ca")); }

    std::vector<std::string> filesStartingWith(const std::string& prefix) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0) {
                names.push_back(name);
            }
        }
        return names;
    }

    // The harness's side of SignCertificate: the request signed by the test authority.
    Certificate sign(const std::string& csr, const std::string& ca = "ca") const
    {
        writeFile(m_work.file("request.csr"), csr);
        const std::string command = "openssl x509 -req -in '" + m_work.file("request.csr") + "' -CA '" +
                                    m_certs.certFile(ca) + "' -CAkey '" + m_certs.keyFile(ca) +
                                    "' -CAcreateserial -days 2 -out '" + m_work.file("signed.pem") + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return load(m_work.file("signed.pem"));
    }

    TestCertificates m_certs;
    TempDir m_dir;
    TempDir m_work;
    ChargePointDemoConfig m_config{buildIniFromJson(nlohmann::json::object(), true, kStation)};
    Ocpp16CertificateStore m_store{m_dir.path(), m_config.stackConfig, m_config.ocppConfig};
    int m_reconnects = 0;
    std::vector<std::string> m_events;
};

TEST_F(Ocpp16CertificateStoreTest, ACentralSystemRootIsStoredOnceUsedAndReconnects)
{
    EXPECT_FALSE(m_store.hasCentralSystemCaCertificateInstalled());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m_store.caCertificateReceived(CertificateUseEnumType::CentralSystemRootCertificate, ca()),
                  InstallCertificateStatusEnumType::Accepted);
    }
    const std::string name = "cs_" + ocpp::x509::Sha2::hex(ocpp::x509::Sha2::Type::SHA256, ca().pem()) + ".pem";
    EXPECT_EQ(filesStartingWith("cs_"), std::vector<std::string>{name});
    EXPECT_EQ(m_store.installedCaCount(), 1U);
    EXPECT_EQ(m_config.stackConfig.tlsServerCertificateCa(), m_dir.file(name));
    EXPECT_EQ(m_reconnects, 2);
    EXPECT_TRUE(m_store.hasCentralSystemCaCertificateInstalled());

    EXPECT_EQ(m_store.caCertificateReceived(CertificateUseEnumType::ManufacturerRootCertificate, otherCa()),
              InstallCertificateStatusEnumType::Accepted);
    EXPECT_EQ(filesStartingWith("fw_").size(), 1U);
    EXPECT_EQ(m_reconnects, 2) << "a manufacturer root changes nothing of the connection";
    EXPECT_EQ(m_config.stackConfig.tlsServerCertificateCa(), m_dir.file(name));
    EXPECT_EQ(m_store.caCertificateReceived(CertificateUseEnumType::CentralSystemRootCertificate, Certificate("x")),
              InstallCertificateStatusEnumType::Failed);
}

TEST_F(Ocpp16CertificateStoreTest, AFullStoreRejectsANewRootButTakesOneItHolds)
{
    m_config.document.set(OCPP_PARAMS, "CertificateStoreMaxLength", "2");
    using U = CertificateUseEnumType;
    EXPECT_EQ(m_store.caCertificateReceived(U::CentralSystemRootCertificate, ca()),
              InstallCertificateStatusEnumType::Accepted);
    EXPECT_EQ(m_store.caCertificateReceived(U::ManufacturerRootCertificate, ca()),
              InstallCertificateStatusEnumType::Accepted);
    EXPECT_EQ(m_store.caCertificateReceived(U::ManufacturerRootCertificate, otherCa()),
              InstallCertificateStatusEnumType::Rejected);
    EXPECT_EQ(m_store.installedCaCount(), 2U);
    EXPECT_EQ(m_store.caCertificateReceived(U::CentralSystemRootCertificate, ca()),
              InstallCertificateStatusEnumType::Accepted);
}

TEST_F(Ocpp16CertificateStoreTest, ListedHashDataDeletesTheRootInEveryDigest)
{
    using U = CertificateUseEnumType;
    for (const HashAlgorithmEnumType algorithm :
         {HashAlgorithmEnumType::SHA256, HashAlgorithmEnumType::SHA384, HashAlgorithmEnumType::SHA512}) {
        ASSERT_EQ(m_store.caCertificateReceived(U::ManufacturerRootCertificate, otherCa()),
                  InstallCertificateStatusEnumType::Accepted);
        const std::vector<Certificate> listed = m_store.installedCertificates(U::ManufacturerRootCertificate);
        ASSERT_EQ(listed.size(), 1U);
        EXPECT_TRUE(m_store.installedCertificates(U::CentralSystemRootCertificate).empty());
        const CertificateHashData data = Ocpp16CertificateStore::hashData(listed[0], algorithm);
        const size_t digits = algorithm == HashAlgorithmEnumType::SHA256   ? 64
                              : algorithm == HashAlgorithmEnumType::SHA384 ? 96
                                                                           : 128;
        EXPECT_EQ(data.issuerNameHash.size(), digits);
        EXPECT_EQ(data.issuerKeyHash.size(), digits);

        std::string upper = data.issuerNameHash;
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        EXPECT_EQ(m_store.deleteCertificate(algorithm, upper, data.issuerKeyHash, data.serialNumber),
                  DeleteCertificateStatusEnumType::NotFound);
        EXPECT_EQ(m_store.deleteCertificate(algorithm, data.issuerNameHash, data.issuerKeyHash, "01"),
                  DeleteCertificateStatusEnumType::NotFound);
        EXPECT_EQ(m_store.deleteCertificate(algorithm, data.issuerNameHash, data.issuerKeyHash, data.serialNumber),
                  DeleteCertificateStatusEnumType::Accepted);
        EXPECT_TRUE(filesStartingWith("fw_").empty());
    }
}

TEST_F(Ocpp16CertificateStoreTest, TheIssuersOneLineTextAlsoNamesARootButTheRootInUseStays)
{
    ASSERT_EQ(m_store.caCertificateReceived(CertificateUseEnumType::CentralSystemRootCertificate, ca()),
              InstallCertificateStatusEnumType::Accepted);
    const Certificate root = ca();
    const std::vector<uint8_t> key = root.publicKey();
    const std::string nameHash = ocpp::x509::Sha2::hex(ocpp::x509::Sha2::Type::SHA256, root.issuer());
    const std::string keyHash = ocpp::x509::Sha2::hex(ocpp::x509::Sha2::Type::SHA256, key.data(), key.size());
    EXPECT_EQ(m_store.deleteCertificate(HashAlgorithmEnumType::SHA256, nameHash, keyHash, root.serialNumberHex()),
              DeleteCertificateStatusEnumType::Failed)
        << "the CA the connection trusts";
    EXPECT_EQ(filesStartingWith("cs_").size(), 1U);
    m_config.stackConfig.setConfigValue("TlsServerCertificateCa", m_certs.caFile());
    EXPECT_EQ(m_store.deleteCertificate(HashAlgorithmEnumType::SHA256, nameHash, keyHash, root.serialNumberHex()),
              DeleteCertificateStatusEnumType::Accepted);
    EXPECT_TRUE(filesStartingWith("cs_").empty());
}

TEST_F(Ocpp16CertificateStoreTest, TheSignedCertificateIsTakenWithThePendingKeyOnly)
{
    const std::string csr = m_store.generateCsr();
    ASSERT_NE(csr.find("BEGIN CERTIFICATE REQUEST"), std::string::npos);
    EXPECT_EQ(modeOf(m_dir.file("ocpp_keys")), 0700U);
    EXPECT_EQ(modeOf(m_store.pendingKeyPath()), 0600U);
    EXPECT_FALSE(std::filesystem::exists("/tmp/charge_point_key.key"));
    EXPECT_FALSE(m_store.hasChargePointCertificateInstalled());

    // Refused: another key, then the right certificate outside its validity.
    ASSERT_TRUE(m_certs.addClient("stranger", "ca", "stranger"));
    EXPECT_FALSE(m_store.chargePointCertificateReceived(load(m_certs.certFile("stranger"))));
    const Certificate signedCertificate = sign(csr);
    ASSERT_TRUE(signedCertificate.isValid());
    EXPECT_EQ(signedCertificate.commonName(), "SN-77");
    m_store.setClock([&] { return signedCertificate.validityTo() + 1; });
    EXPECT_FALSE(m_store.chargePointCertificateReceived(signedCertificate));
    EXPECT_EQ(m_events, (std::vector<std::string>{"InvalidChargePointCertificate", "InvalidChargePointCertificate"}));
    EXPECT_TRUE(filesStartingWith("cp_").empty());
    EXPECT_EQ(m_reconnects, 0);

    m_store.setClock([] { return std::time(nullptr); });
    ASSERT_TRUE(m_store.chargePointCertificateReceived(signedCertificate));
    const std::string path = m_config.stackConfig.tlsClientCertificate();
    EXPECT_EQ(readFile(path), signedCertificate.pem());
    EXPECT_EQ(m_config.stackConfig.tlsClientCertificatePrivateKey(), path + ".key");
    EXPECT_EQ(modeOf(path + ".key"), 0600U);
    EXPECT_FALSE(std::filesystem::exists(m_store.pendingKeyPath())) << "the key moved to the store";
    EXPECT_TRUE(m_store.hasChargePointCertificateInstalled());
    EXPECT_EQ(m_reconnects, 1);

    EXPECT_FALSE(m_store.chargePointCertificateReceived(signedCertificate)) << "no request is pending any more";
    EXPECT_EQ(m_events.size(), 3U);
}

TEST_F(Ocpp16CertificateStoreTest, ALinkPlantedAtThePendingKeyIsNotFollowed)
{
    ASSERT_EQ(::mkdir(m_dir.file("ocpp_keys").c_str(), 0700), 0);
    writeFile(m_work.file("target"), "untouched");
    std::filesystem::create_symlink(m_work.file("target"), m_store.pendingKeyPath());
    ASSERT_FALSE(m_store.generateCsr().empty());
    EXPECT_EQ(readFile(m_work.file("target")), "untouched");
    EXPECT_FALSE(std::filesystem::is_symlink(m_store.pendingKeyPath()));
}

TEST_F(Ocpp16CertificateStoreTest, FirmwareSigningCertificatesVerifyAgainstAManufacturerRoot)
{
    ASSERT_TRUE(m_certs.addClient("signer", "ca", "firmware signer"));
    const Certificate signer = load(m_certs.certFile("signer"));
    EXPECT_EQ(m_store.checkFirmwareSigningCertificate(signer), UpdateFirmwareStatusEnumType::InvalidCertificate)
        << "no manufacturer root";
    ASSERT_EQ(m_store.caCertificateReceived(CertificateUseEnumType::ManufacturerRootCertificate, otherCa()),
              InstallCertificateStatusEnumType::Accepted);
    EXPECT_EQ(m_store.checkFirmwareSigningCertificate(signer), UpdateFirmwareStatusEnumType::InvalidCertificate);
    ASSERT_EQ(m_store.caCertificateReceived(CertificateUseEnumType::ManufacturerRootCertificate, ca()),
              InstallCertificateStatusEnumType::Accepted);
    EXPECT_EQ(m_store.checkFirmwareSigningCertificate(signer), UpdateFirmwareStatusEnumType::Accepted);
}

}  // namespace
}  // namespace zarn::test
