// The protocol certificate endpoints at the wire: multipart uploads of real PEM files (made with
// openssl) land under ./certs/protocols with their modes and are recorded in the "protocols"
// settings; bad uploads and deletes are refused with their texts and change nothing; a failed
// settings save is reported.
#include "zarn/http/protocol_cert_endpoints.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/http_service_fixture.h"
#include "support/test_certificates.h"
#include "zarn/config_manager.h"

namespace zarn::test {
namespace {

using nlohmann::json;

class ProtocolCertEndpointsTest : public HttpServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_certs.ok());
        ASSERT_TRUE(m_certs.addClient("client", "ca", "station-7"));
        loadConfig();
        http::Router router;
        http::registerCertRoutes(router);
        startService(std::move(router));
    }

    Reply upload(const std::string& path, const httplib::MultipartFormDataItems& items) const
    {
        httplib::Client client = local();
        return toHttpReply(client.Post(path.c_str(), items));
    }
    // An upload of `content` as "cert" with the given fields.
    Reply upload(const std::string& path, const std::string& content, const std::string& type,
                 const std::string& version = std::string()) const
    {
        httplib::MultipartFormDataItems items = {{"cert", content, "upload.pem", "application/octet-stream"},
                                                 {"type", type, "", ""}};
        if (!version.empty()) {
            items.push_back({"version", version, "", ""});
        }
        return upload(path, items);
    }

    static json protocols() { return ConfigManager::instance().getSection("protocols"); }
    // The "protocols" section as saved in the file.
    json savedProtocols() const
    {
        return json::parse(readFile(m_dir.file("config.json"))).value("protocols", json::object());
    }
    static unsigned mode(const std::string& path)
    {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    std::string ca() const { return readFile(m_certs.caFile()); }
    std::string clientCert() const { return readFile(m_certs.certFile("client")); }
    std::string clientKey() const { return readFile(m_certs.keyFile("client")); }

    TestCertificates m_certs;
};

TEST_F(ProtocolCertEndpointsTest, UploadsStoreTheFileAndRecordItsPath)
{
    struct Case {
        const char* route;
        std::string content;
        const char* type;
        const char* version;
        const char* path;
        json::json_pointer key;
        unsigned mode;
    };
    const Case cases[] = {
        {"/protocols/mqtt/cert-upload", ca(), "ca", "", "./certs/protocols/mqtt_ca.pem",
         json::json_pointer("/mqtt/ca_cert"), 0644},
        {"/protocols/mqtt/cert-upload", clientKey(), "client_key", "", "./certs/protocols/mqtt_client_key.pem",
         json::json_pointer("/mqtt/client_key"), 0600},
        {"/protocols/ocpp/cert-upload", clientCert() + ca(), "client_cert", "16",
         "./certs/protocols/ocpp16_client_cert.pem", json::json_pointer("/ocpp/ocpp16/client_cert"), 0644},
        {"/protocols/ocpp/cert-upload", clientKey(), "client_key", "20", "./certs/protocols/ocpp20_client_key.pem",
         json::json_pointer("/ocpp/ocpp20/client_key"), 0600},
    };
    for (const Case& c : cases) {
        const Reply reply = upload(c.route, c.content, c.type, c.version);
        EXPECT_EQ(reply.status, 200) << c.path << " " << reply.body;
        EXPECT_EQ(reply.json,
                  (json{{"success", true}, {"message", "Certificate uploaded successfully"}, {"path", c.path}}));
        EXPECT_EQ(readFile(c.path), c.content) << c.path;
        EXPECT_EQ(mode(c.path), c.mode) << c.path;
        EXPECT_EQ(protocols().value(c.key, ""), c.path);
        EXPECT_EQ(savedProtocols().value(c.key, ""), c.path) << "saved to the file";
    }
    EXPECT_EQ(mode("./certs/protocols"), 0700U) << "the first upload made the folder, private";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator("./certs/protocols")) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left.size(), 4U) << "no temporary file stays behind";
}

TEST_F(ProtocolCertEndpointsTest, ASecondUploadReplacesTheFileUnderTheSamePath)
{
    ASSERT_EQ(upload("/protocols/ocpp/cert-upload", ca(), "ca", "16").status, 200);
    const Reply again = upload("/protocols/ocpp/cert-upload", clientCert(), "ca", "16");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json["path"], "./certs/protocols/ocpp16_ca.pem");
    EXPECT_EQ(readFile("./certs/protocols/ocpp16_ca.pem"), clientCert());
}

TEST_F(ProtocolCertEndpointsTest, BadUploadsAreRefusedAndChangeNothing)
{
    const json noFile = {{"success", false}, {"message", "No certificate file provided"}};
    const json badVersion = {{"success", false}, {"message", "Invalid OCPP version. Must be '16' or '20'"}};
    const json badType = {{"success", false},
                          {"message", "Invalid certificate type. Must be 'ca', 'client_cert', or 'client_key'"}};
    const json tooLarge = {{"success", false}, {"message", "Certificate file too large. At most 64 KiB"}};
    const json notCert = {{"success", false}, {"message", "Invalid certificate. Must be PEM certificates"}};
    const json notKey = {{"success", false},
                         {"message", "Invalid private key. Must be an unencrypted PEM private key"}};
    // A certificate padded past the limit still parses: only its size refuses it.
    const std::string padded = ca() + std::string(65 * 1024, '\n');
    const std::string broken = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    struct Case {
        const char* name;
        const char* route;
        httplib::MultipartFormDataItems items;
        json reply;
    };
    const Case cases[] = {
        {"no file", "/protocols/mqtt/cert-upload", {{"type", "ca", "", ""}}, noFile},
        {"version before type",
         "/protocols/ocpp/cert-upload",
         {{"cert", ca(), "ca.pem", ""}, {"version", "2.0.1", "", ""}, {"type", "pem", "", ""}},
         badVersion},
        {"no version",
         "/protocols/ocpp/cert-upload",
         {{"cert", ca(), "ca.pem", ""}, {"type", "ca", "", ""}},
         badVersion},
        {"no type", "/protocols/mqtt/cert-upload", {{"cert", ca(), "ca.pem", ""}}, badType},
        {"unknown type",
         "/protocols/ocpp/cert-upload",
         {{"cert", ca(), "ca.pem", ""}, {"version", "16", "", ""}, {"type", "CA", "", ""}},
         badType},
        {"65 KiB", "/protocols/mqtt/cert-upload", {{"cert", padded, "ca.pem", ""}, {"type", "ca", "", ""}}, tooLarge},
        {"not PEM", "/protocols/mqtt/cert-upload", {{"cert", "hello", "ca.pem", ""}, {"type", "ca", "", ""}}, notCert},
        {"broken PEM",
         "/protocols/mqtt/cert-upload",
         {{"cert", broken, "ca.pem", ""}, {"type", "ca", "", ""}},
         notCert},
        {"a certificate and garbage",
         "/protocols/mqtt/cert-upload",
         {{"cert", ca() + broken, "ca.pem", ""}, {"type", "ca", "", ""}},
         notCert},
        {"a key as certificate",
         "/protocols/mqtt/cert-upload",
         {{"cert", clientKey(), "k.pem", ""}, {"type", "client_cert", "", ""}},
         notCert},
        {"a certificate as key",
         "/protocols/ocpp/cert-upload",
         {{"cert", ca(), "ca.pem", ""}, {"version", "20", "", ""}, {"type", "client_key", "", ""}},
         notKey},
    };
    const std::string before = readFile(m_dir.file("config.json"));
    for (const Case& c : cases) {
        const Reply reply = upload(c.route, c.items);
        EXPECT_EQ(reply.status, 400) << c.name;
        EXPECT_EQ(reply.json, c.reply) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists("./certs/protocols")) << "nothing was written";
    EXPECT_EQ(readFile(m_dir.file("config.json")), before);
}

TEST_F(ProtocolCertEndpointsTest, ATypeGivenInTheQueryIsNoFormField)
{
    httplib::Client client = local();
    const Reply reply = toHttpReply(client.Post("/protocols/mqtt/cert-upload?type=ca", {{"cert", ca(), "ca.pem", ""}}));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json["message"], "Invalid certificate type. Must be 'ca', 'client_cert', or 'client_key'");
}

TEST_F(ProtocolCertEndpointsTest, DeletesRemoveTheFileAndClearTheEntry)
{
    ASSERT_EQ(upload("/protocols/ocpp/cert-upload", clientKey(), "client_key", "16").status, 200);
    const json deleted = {{"success", true}, {"message", "Certificate deleted successfully"}};
    EXPECT_EQ(postRaw("/protocols/ocpp/cert-delete?version=16&type=client_key", "").json, deleted);
    EXPECT_FALSE(std::filesystem::exists("./certs/protocols/ocpp16_client_key.pem"));
    EXPECT_EQ(savedProtocols()["ocpp"]["ocpp16"]["client_key"], "");

    // One never uploaded: success, and the entry is stored empty.
    EXPECT_EQ(postRaw("/protocols/mqtt/cert-delete?type=client_cert", "").json, deleted);
    EXPECT_EQ(savedProtocols()["mqtt"]["client_cert"], "");
}

TEST_F(ProtocolCertEndpointsTest, BadDeletesAreRefusedVersionFirst)
{
    const json badVersion = {{"success", false}, {"message", "Invalid OCPP version. Must be '16' or '20'"}};
    const json badType = {{"success", false},
                          {"message", "Invalid certificate type. Must be 'ca', 'client_cert', or 'client_key'"}};
    ASSERT_EQ(upload("/protocols/ocpp/cert-upload", ca(), "ca", "20").status, 200);
    const std::string before = readFile(m_dir.file("config.json"));
    const std::pair<const char*, json> cases[] = {
        {"/protocols/ocpp/cert-delete?version=2.0.1&type=bad", badVersion},
        {"/protocols/ocpp/cert-delete?type=ca", badVersion},
        {"/protocols/ocpp/cert-delete?version=20", badType},
        {"/protocols/ocpp/cert-delete?version=20&type=../ca", badType},
        {"/protocols/mqtt/cert-delete?type=key", badType},
    };
    for (const auto& [path, expected] : cases) {
        const Reply reply = postRaw(path, "");
        EXPECT_EQ(reply.status, 400) << path;
        EXPECT_EQ(reply.json, expected) << path;
    }
    EXPECT_TRUE(std::filesystem::exists("./certs/protocols/ocpp20_ca.pem"));
    EXPECT_EQ(readFile(m_dir.file("config.json")), before);
}

TEST_F(ProtocolCertEndpointsTest, AFailedSettingsSaveIsReported)
{
    // The configuration's temporary file cannot be made: every save fails.
    ASSERT_TRUE(std::filesystem::create_directory(m_dir.file("config.json.tmp")));
    const json failed = {{"success", false}, {"message", "Failed to save protocols config"}};
    const Reply uploaded = upload("/protocols/mqtt/cert-upload", ca(), "ca");
    EXPECT_EQ(uploaded.status, 500);
    EXPECT_EQ(uploaded.json, failed);
    const Reply deleted = postRaw("/protocols/mqtt/cert-delete?type=ca", "");
    EXPECT_EQ(deleted.status, 500);
    EXPECT_EQ(deleted.json, failed);
}

}  // namespace
}  // namespace zarn::test
