#include "stl/network/tls.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/x509_vfy.h>

#include "log/logging.h"

namespace network {

stl::ErrorE initSecurityLayer()
{
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        return stl::ErrorE::SSLInitError;
    }
    if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) {
        return stl::ErrorE::SSLInitError;
    }
    return stl::ErrorE::Ok;
}

stl::ErrorE init()
{
    return initSecurityLayer();
}

stl::ErrorE deinit()
{
    return stl::ErrorE::Ok;
}

int SSL_pkPassCB(char* buffer, int size, int /*rwflag*/, void* userdata)
{
    if (userdata == nullptr) {
        LOG_ERROR(
            "[SSL] Private key password callback called without userdata - password must be provided via "
            "SSL_CTX_set_default_passwd_cb_userdata");
        return 0;
    }
    const char* password = static_cast<const char*>(userdata);
    const size_t length = std::strlen(password);
    if (buffer == nullptr || size <= 0 || length >= static_cast<size_t>(size)) {
        LOG_ERROR("[SSL] Password too long for buffer");
        return 0;
    }
    std::memcpy(buffer, password, length + 1);
    return static_cast<int>(length);
}

const char* SSL_msgType(int contentType, int handshakeType)
{
    switch (contentType) {
    case 20:
        return "ChangeCipherSpec";
    case 21:
        return "Alert";
    case 23:
        return "ApplicationData";
    case 22:
        break;
    default:
        return "Unknown";
    }
    switch (handshakeType) {
    case 1:
        return "ClientHello";
    case 2:
        return "ServerHello";
    case 4:
        return "NewSessionTicket";
    case 8:
        return "EncryptedExtensions";
    case 11:
        return "Certificate";
    case 13:
        return "CertificateRequest";
    case 15:
        return "CertificateVerify";
    case 20:
        return "Finished";
    default:
        return "OtherHandshake";
    }
}

void SSL_msgCb(int writeP, int /*version*/, int contentType, const void* data, size_t length, SSL* /*ssl*/,
               void* /*arg*/)
{
    int handshakeType = -1;
    if (contentType == 22 && length > 0 && data != nullptr) {
        handshakeType = static_cast<const unsigned char*>(data)[0];
    }
    std::fprintf(stderr, "[TLS] %s %s (ContentType: %d, Length: %zu)\n", writeP != 0 ? ">>>" : "<<<",
                 SSL_msgType(contentType, handshakeType), contentType, length);
}

void SSL_CTX_infoCb(const SSL* ssl, int where, int ret)
{
    const auto handle = reinterpret_cast<uintptr_t>(ssl);
    const char* state = ssl != nullptr ? SSL_state_string_long(ssl) : "";
    if ((where & SSL_CB_LOOP) != 0) {
        LOG_INFO("[{}] LOOP - {}", handle, state);
    } else if ((where & SSL_CB_ALERT) != 0) {
        const char* description = SSL_alert_desc_string_long(ret);
        LOG_ERROR("[{}] ALERT - Dir: {} Level: {} Msg: {}", handle, (where & SSL_CB_READ) != 0 ? "READ" : "WRITE",
                  ret >> 8, description != nullptr ? description : "unknown");
    } else if ((where & SSL_CB_EXIT) != 0) {
        if (ret == 0) {
            LOG_ERROR("[{}] EXIT - {} - failed", handle, state);
        } else if (ret < 0) {
            LOG_ERROR("[{}] EXIT - {} - error", handle, state);
        } else {
            LOG_INFO("[{}] EXIT - {} - ok", handle, state);
        }
    }
}

int SSL_certVerifyCB(X509_STORE_CTX* context, void* /*arg*/)
{
    const int result = X509_verify_cert(context);
    if (result <= 0) {
        char subject[256] = {};
        X509* cert = X509_STORE_CTX_get_current_cert(context);
        if (cert != nullptr) {
            X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
        }
        LOG_ERROR("[SSL] Certificate verification failed at depth {}: {} ({})", X509_STORE_CTX_get_error_depth(context),
                  X509_verify_cert_error_string(X509_STORE_CTX_get_error(context)), subject);
    }
    return result;
}

int SSL_allowEarlyDataCb(SSL* /*ssl*/, void* /*arg*/)
{
    return 0;
}

int SSL_testErrPrint(const char* text, size_t length, void* /*userdata*/)
{
    LOG_DEBUG("{}", std::string_view(text != nullptr ? text : "", text != nullptr ? length : 0));
    return 1;
}

SSLSocketBase::SSLSocketBase() : m_state(stl::makeUnique<State>())
{
}

}  // namespace network
