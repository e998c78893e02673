// The protocol certificate endpoints: POST /protocols/mqtt/cert-upload and
// /protocols/ocpp/cert-upload store an uploaded PEM file (form file "cert", fields "type" and,
// for OCPP, "version" "16" or "20") as "./certs/protocols/<protocol><version>_<type>.pem" and
// record its path in the "protocols" settings ("ca" -> "ca_cert", "client_cert", "client_key");
// the matching cert-delete routes (query parameters) remove the file and clear the entry.
// Uploads must be PEM (certificates for "ca" and "client_cert", a private key for "client_key")
// of at most 64 KiB; the folder is private (0700), keys are 0600, files are replaced whole. No
// protocol service is restarted: the files take effect at the service's next start.
//
// Lock: none of its own. Each request holds the protocols section lock across its file change
// and its load, change and save of the section, so uploads and deletes of the same file follow
// one another.
#pragma once

#include <string>

#include <httplib.h>

#include "zarn/http/router.h"

namespace zarn::http {

// The folder of the uploaded files, relative to the working directory.
inline constexpr const char* kCertDir = "./certs/protocols";
// Largest upload taken, in bytes.
inline constexpr size_t kMaxCertUploadBytes = 64 * 1024;

// kCertDir + "/" + protocol + version + "_" + type + ".pem"; version is empty for MQTT.
std::string getCertFilePath(const std::string& protocol, const std::string& version, const std::string& type);
// Creates kCertDir with its parents, private to the owner; false (logged) on failure.
bool ensureCertDirExists();

void handleMqttCertUpload(const httplib::Request& request, httplib::Response& response);
void handleMqttCertDelete(const httplib::Request& request, httplib::Response& response);
void handleOcppCertUpload(const httplib::Request& request, httplib::Response& response);
void handleOcppCertDelete(const httplib::Request& request, httplib::Response& response);

void registerCertRoutes(Router& router);

}  // namespace zarn::http
