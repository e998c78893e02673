#include "zarn/coordination/pq_authenticator.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "log/logging.h"

namespace zarn::coordination {

PQAuthenticator::~PQAuthenticator()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _cleanupLocked();
}

bool PQAuthenticator::generateKeyPair()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _cleanupLocked();
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, kAlgorithm, nullptr);
    if (context == nullptr) {
        LOG_ERROR("[PQAuth] Failed to create {} key context", kAlgorithm);
        ERR_clear_error();  // the failure is reported here; keep it out of later TLS error reports
        return false;
    }
    bool generated = false;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen_init(context) <= 0) {
        LOG_ERROR("[PQAuth] Failed to init {} keygen", kAlgorithm);
    } else if (EVP_PKEY_generate(context, &key) <= 0 || key == nullptr) {
        LOG_ERROR("[PQAuth] Failed to generate {} key pair", kAlgorithm);
    } else {
        m_privateKey = key;
        m_publicKey = EVP_PKEY_dup(key);
        m_hasKey = m_publicKey != nullptr;
        generated = m_hasKey;
        if (generated) {
            LOG_INFO("[PQAuth] Generated {} key pair", kAlgorithm);
        } else {
            LOG_ERROR("[PQAuth] Failed to generate {} key pair", kAlgorithm);
            _cleanupLocked();
        }
    }
    EVP_PKEY_CTX_free(context);
    ERR_clear_error();
    return generated;
}

bool PQAuthenticator::hasKeyPair() const
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    return m_hasKey;
}

void PQAuthenticator::cleanup()
{
    stl::LockGuard<stl::Mutex> guard(m_lock);
    _cleanupLocked();
}

void PQAuthenticator::_cleanupLocked()
{
    EVP_PKEY_free(m_publicKey);
    EVP_PKEY_free(m_privateKey);
    m_publicKey = nullptr;
    m_privateKey = nullptr;
    m_hasKey = false;
}

}  // namespace zarn::coordination
