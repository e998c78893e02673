#include "zarn/http/protocol_cert_endpoints.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "zarn/http/http_utils.h"
#include "zarn/http/protocols_config.h"
#include "zarn/private_file.h"

namespace zarn::http {

namespace {

// Which settings a request changes: MQTT or one OCPP version.
struct CertTarget {
    const char* protocol;  // "mqtt" or "ocpp"
    bool takesVersion;     // OCPP: "16" or "20"
};

constexpr CertTarget kMqtt{"mqtt", false};
constexpr CertTarget kOcpp{"ocpp", true};

void logUploadError(const CertTarget& target, const char* text)
{
    if (target.takesVersion) {
        LOG_ERROR("Error uploading OCPP certificate: {}", text);
    } else {
        LOG_ERROR("Error uploading MQTT certificate: {}", text);
    }
}

void logDeleteError(const CertTarget& target, const char* text)
{
    if (target.takesVersion) {
        LOG_ERROR("Error deleting OCPP certificate: {}", text);
    } else {
        LOG_ERROR("Error deleting MQTT certificate: {}", text);
    }
}

constexpr const char* kVersionMessage = "Invalid OCPP version. Must be '16' or '20'";
constexpr const char* kTypeMessage = "Invalid certificate type. Must be 'ca', 'client_cert', or 'client_key'";

// The settings key a certificate type fills; null for an unknown type.
const char* settingsKey(const std::string& type)
{
    static const std::pair<const char*, const char*> kKeys[] = {
        {"ca", "ca_cert"}, {"client_cert", "client_cert"}, {"client_key", "client_key"}};
    for (const auto& [name, key] : kKeys) {
        if (type == name) {
            return key;
        }
    }
    return nullptr;
}

bool validVersion(const std::string& version)
{
    return version == "16" || version == "20";
}

nlohmann::json failure(const char* message)
{
    return {{"success", false}, {"message", message}};
}

// A form field's content; empty when the form has none.
std::string formField(const httplib::Request& request, const char* name)
{
    return request.has_file(name) ? request.get_file_value(name).content : std::string();
}

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

BioPtr memoryBio(const std::string& content)
{
    return BioPtr(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())), &BIO_free);
}

// No passphrase is ever given: an encrypted key does not read.
int noPassphrase(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*userdata*/)
{
    return 0;
}

// Whether `content` holds one or more PEM certificates and no other PEM block.
bool holdsPemCertificates(const std::string& content)
{
    BioPtr bio = memoryBio(content);
    int certificates = 0;
    while (bio != nullptr) {
        X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr);
        if (certificate == nullptr) {
            break;
        }
        X509_free(certificate);
        ++certificates;
    }
    // The reading must have ended at the end of the text, not at a block it could not read.
    const unsigned long error = ERR_peek_last_error();
    const bool endOfText = ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    return certificates > 0 && endOfText;
}

// Whether `content` holds an unencrypted PEM private key.
bool holdsPemPrivateKey(const std::string& content)
{
    BioPtr bio = memoryBio(content);
    EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr;
    ERR_clear_error();
    if (key == nullptr) {
        return false;
    }
    EVP_PKEY_free(key);
    return true;
}

// The settings object a target's key lives in, created when missing.
nlohmann::json& settingsBlock(nlohmann::json& section, const CertTarget& target, const std::string& version)
{
    nlohmann::json& member = section[target.protocol];
    if (!member.is_object()) {
        member = nlohmann::json::object();
    }
    if (!target.takesVersion) {
        return member;
    }
    nlohmann::json& block = member["ocpp" + version];
    if (!block.is_object()) {
        block = nlohmann::json::object();
    }
    return block;
}

// Sets the key of `type` to `value` and saves the section; false when the save failed.
bool recordPath(const CertTarget& target, const std::string& version, const std::string& type, const std::string& value)
{
    nlohmann::json section = loadProtocolsConfig();
    settingsBlock(section, target, version)[settingsKey(type)] = value;
    return saveProtocolsConfig(section);
}

void finish(const httplib::Request& request, httplib::Response& response, const nlohmann::json& reply)
{
    printRequestEnd(request);
    setJsonReply(response, reply);
}

nlohmann::json upload(const httplib::Request& request, httplib::Response& response, const CertTarget& target)
{
    if (!request.has_file("cert")) {
        response.status = 400;
        return failure("No certificate file provided");
    }
    const std::string version = target.takesVersion ? formField(request, "version") : std::string();
    if (target.takesVersion && !validVersion(version)) {
        response.status = 400;
        return failure(kVersionMessage);
    }
    const std::string type = formField(request, "type");
    if (settingsKey(type) == nullptr) {
        response.status = 400;
        return failure(kTypeMessage);
    }
    const std::string content = request.get_file_value("cert").content;
    if (content.size() > kMaxCertUploadBytes) {
        response.status = 400;
        return failure("Certificate file too large. At most 64 KiB");
    }
    const bool isKey = type == "client_key";
    if (isKey ? !holdsPemPrivateKey(content) : !holdsPemCertificates(content)) {
        response.status = 400;
        return failure(isKey ? "Invalid private key. Must be an unencrypted PEM private key"
                             : "Invalid certificate. Must be PEM certificates");
    }
    stl::LockGuard<stl::Mutex> guard(protocolsSectionLock());
    if (!ensureCertDirExists()) {
        response.status = 500;
        return failure("Failed to create certificate directory");
    }
    const std::string path = getCertFilePath(target.protocol, version, type);
    if (!replaceFileWhole(path, content, isKey ? 0600 : 0644)) {
        response.status = 500;
        return failure("Failed to save certificate file");
    }
    if (!recordPath(target, version, type, path)) {
        response.status = 500;
        return failure("Failed to save protocols config");
    }
    return {{"success", true}, {"message", "Certificate uploaded successfully"}, {"path", path}};
}

nlohmann::json remove(const httplib::Request& request, httplib::Response& response, const CertTarget& target)
{
    const std::string version = target.takesVersion ? request.get_param_value("version") : std::string();
    if (target.takesVersion && !validVersion(version)) {
        response.status = 400;
        return failure(kVersionMessage);
    }
    const std::string type = request.get_param_value("type");
    if (settingsKey(type) == nullptr) {
        response.status = 400;
        return failure(kTypeMessage);
    }
    stl::LockGuard<stl::Mutex> guard(protocolsSectionLock());
    const std::string path = getCertFilePath(target.protocol, version, type);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        logDeleteError(target, std::strerror(errno));
        response.status = 500;
        return failure("Failed to delete certificate");
    }
    if (!recordPath(target, version, type, std::string())) {
        response.status = 500;
        return failure("Failed to save protocols config");
    }
    return {{"success", true}, {"message", "Certificate deleted successfully"}};
}

void serveUpload(const httplib::Request& request, httplib::Response& response, const CertTarget& target)
{
    printRequest(request);
    nlohmann::json reply;
    try {
        reply = upload(request, response, target);
    } catch (const std::exception& error) {
        logUploadError(target, error.what());
        response.status = 500;
        reply = failure("Failed to upload certificate");
    }
    finish(request, response, reply);
}

void serveDelete(const httplib::Request& request, httplib::Response& response, const CertTarget& target)
{
    printRequest(request);
    nlohmann::json reply;
    try {
        reply = remove(request, response, target);
    } catch (const std::exception& error) {
        logDeleteError(target, error.what());
        response.status = 500;
        reply = failure("Failed to delete certificate");
    }
    finish(request, response, reply);
}

}  // namespace

std::string getCertFilePath(const std::string& protocol, const std::string& version, const std::string& type)
{
    return std::string(kCertDir) + "/" + protocol + version + "_" + type + ".pem";
}

bool ensureCertDirExists()
{
    if (ensurePrivateDirectory(kCertDir)) {
        return true;
    }
    LOG_ERROR("Failed to create certificate directory: {}", kCertDir);
    return false;
}

void handleMqttCertUpload(const httplib::Request& request, httplib::Response& response)
{
    serveUpload(request, response, kMqtt);
}

void handleMqttCertDelete(const httplib::Request& request, httplib::Response& response)
{
    serveDelete(request, response, kMqtt);
}

void handleOcppCertUpload(const httplib::Request& request, httplib::Response& response)
{
    serveUpload(request, response, kOcpp);
}

void handleOcppCertDelete(const httplib::Request& request, httplib::Response& response)
{
    serveDelete(request, response, kOcpp);
}

void registerCertRoutes(Router& router)
{
    router.add(MethodE::Post, "/protocols/mqtt/cert-upload", handleMqttCertUpload);
    router.add(MethodE::Post, "/protocols/mqtt/cert-delete", handleMqttCertDelete);
    router.add(MethodE::Post, "/protocols/ocpp/cert-upload", handleOcppCertUpload);
    router.add(MethodE::Post, "/protocols/ocpp/cert-delete", handleOcppCertDelete);
}

}  // namespace zarn::http
