// Secure random sources with known output, for tests of what draws from the secure source
// (identifiers, tokens, pairing codes): a fixed 32-bit value repeated, or queued bytes. Each
// installs itself as the process's source for its lifetime unless told not to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

#include "stl/secure_random.h"

namespace zarn::test {

// Every 4 bytes are `value` in little-endian order, so each stl::random::seedValue() is `value`.
class FixedSecureRandom : public stl::secure_random::ISecureRandomSource {
public:
    explicit FixedSecureRandom(uint32_t value, bool install = true) : m_value(value), m_installed(install)
    {
        if (m_installed) {
            stl::secure_random::setSource(this);
        }
    }
    ~FixedSecureRandom() override
    {
        if (m_installed) {
            stl::secure_random::resetSource();
        }
    }
    FixedSecureRandom(const FixedSecureRandom&) = delete;
    FixedSecureRandom& operator=(const FixedSecureRandom&) = delete;

    bool fill(uint8_t* out, size_t length) override
    {
        ++calls;
        for (size_t i = 0; i < length; ++i) {
            out[i] = static_cast<uint8_t>(m_value >> (8 * (i % 4)));
        }
        return true;
    }

    int calls = 0;

private:
    uint32_t m_value;
    bool m_installed;
};

// Hands out the queued bytes in order; once they run out it fails (or gives zeroes when asked).
class ScriptedSecureRandom : public stl::secure_random::ISecureRandomSource {
public:
    explicit ScriptedSecureRandom(std::deque<uint8_t> bytes, bool failWhenEmpty = true, bool install = true)
        : m_bytes(std::move(bytes)), m_failWhenEmpty(failWhenEmpty), m_installed(install)
    {
        if (m_installed) {
            stl::secure_random::setSource(this);
        }
    }
    ~ScriptedSecureRandom() override
    {
        if (m_installed) {
            stl::secure_random::resetSource();
        }
    }
    ScriptedSecureRandom(const ScriptedSecureRandom&) = delete;
    ScriptedSecureRandom& operator=(const ScriptedSecureRandom&) = delete;

    bool fill(uint8_t* out, size_t length) override
    {
        ++calls;
        for (size_t i = 0; i < length; ++i) {
            if (m_bytes.empty()) {
                if (m_failWhenEmpty) {
                    return false;
                }
                out[i] = 0;
                continue;
            }
            out[i] = m_bytes.front();
            m_bytes.pop_front();
        }
        return true;
    }

    int calls = 0;

private:
    std::deque<uint8_t> m_bytes;
    bool m_failWhenEmpty;
    bool m_installed;
};

}  // namespace zarn::test
