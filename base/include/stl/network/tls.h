// Start-up of the network library (the TLS library, OpenSSL 3) and the TLS callbacks that a TLS
// context may register, with the placeholder TLS socket class.
//
// Locking: none. The start-up runs once on the main thread before any TLS use; each callback
// runs on the thread that drives its TLS connection.
#pragma once

#include <cstddef>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "stl/error.h"
#include "stl/memory.h"

namespace network {

// Initialises the TLS library: its error texts and its configuration. 56 (SSLInitError) when
// the library refuses.
stl::ErrorE initSecurityLayer();
// The network library's start-up: the security layer and nothing else.
stl::ErrorE init();
// Nothing to release; returns Ok.
stl::ErrorE deinit();

// Private-key password supplier (pem_password_cb): the password is the text in `userdata`.
// Copies it with its NUL when it fits and returns its length; otherwise 0. The password is never
// logged.
int SSL_pkPassCB(char* buffer, int size, int rwflag, void* userdata);
// Connection progress (SSL_CTX_set_info_callback).
void SSL_CTX_infoCb(const SSL* ssl, int where, int ret);
// One line per TLS record on standard error (SSL_CTX_set_msg_callback).
void SSL_msgCb(int writeP, int version, int contentType, const void* data, size_t length, SSL* ssl, void* arg);
// The name of a TLS record by content type, and by handshake type for handshake records.
const char* SSL_msgType(int contentType, int handshakeType);
// Runs the library's certificate verification and logs why it failed.
int SSL_certVerifyCB(X509_STORE_CTX* context, void* arg);
// Early data is always refused.
int SSL_allowEarlyDataCb(SSL* ssl, void* arg);
// Line printer of the library's error queue (ERR_print_errors_cb): logs the line at debug level.
int SSL_testErrPrint(const char* text, size_t length, void* userdata);

// Placeholder of a TLS socket: it only owns its state object (moved on move, released on
// destruction).
class SSLSocketBase {
public:
    struct State {
        void* handle = nullptr;
    };

    SSLSocketBase();
    SSLSocketBase(SSLSocketBase&& other) noexcept = default;
    SSLSocketBase& operator=(SSLSocketBase&& other) noexcept = default;
    SSLSocketBase(const SSLSocketBase&) = delete;
    SSLSocketBase& operator=(const SSLSocketBase&) = delete;
    virtual ~SSLSocketBase() = default;

    bool hasState() const { return static_cast<bool>(m_state); }

private:
    stl::UniquePtr<State> m_state;
};

}  // namespace network
