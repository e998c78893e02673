#include "zarn/zarn_pair_code_generator.h"

#include <cerrno>
#include <cstring>

#include <string.h>

#include "log/logging.h"
#include "stl/assert.h"

namespace zarn {

namespace {

// Bytes at or above this value are drawn again, so that byte % 10 is uniform over the digits.
constexpr uint8_t kDigitByteLimit = 250;

}  // namespace

PairCodeGenerator::PairCodeGenerator(stl::secure_random::ISecureRandomSource* random) : m_random(random)
{
}

bool PairCodeGenerator::fill(uint8_t* buffer, size_t size)
{
    return m_random != nullptr ? m_random->fill(buffer, size) : stl::secure_random::fill(buffer, size);
}

void PairCodeGenerator::renewPairCode()
{
    m_code = stl::String();
    char digits[kCodeLength + 1] = {};
    size_t count = 0;
    uint8_t pool[32];
    // Rejection sampling needs a few extra bytes now and then; a source that keeps failing or
    // keeps giving only rejected bytes leaves the code empty.
    for (int round = 0; round < 8 && count < kCodeLength; ++round) {
        if (!fill(pool, sizeof(pool))) {
            break;
        }
        for (size_t i = 0; i < sizeof(pool) && count < kCodeLength; ++i) {
            if (pool[i] < kDigitByteLimit) {
                digits[count++] = static_cast<char>('0' + pool[i] % 10);
            }
        }
    }
    ::explicit_bzero(pool, sizeof(pool));
    if (count < kCodeLength) {
        ::explicit_bzero(digits, sizeof(digits));
        LOG_ERROR("[PairCodeGenerator] Could not draw a pair code: the random source failed");
        return;
    }
    m_code = stl::String(digits, kCodeLength);
    ::explicit_bzero(digits, sizeof(digits));
    LOG_INFO("[PairCodeGenerator] New pair code generated");
}

void PairCodeGenerator::activate()
{
    renewPairCode();
    if (m_code.length() != kCodeLength) {
        m_window.stop();
        return;
    }
    m_window.reset();
}

void PairCodeGenerator::deactivate()
{
    m_window.stop();
}

bool PairCodeGenerator::active() const
{
    m_window.check();
    return m_window.active();
}

bool PairCodeGenerator::check(const char* code)
{
    stl::_Assert(code != nullptr, __FILE__, __LINE__, "pair code candidate must not be null");
    m_window.check();
    if (!m_window.active()) {
        LOG_INFO("Pairing not active");
        return false;
    }
    const size_t candidateLength = std::strlen(code);
    if (candidateLength != m_code.length() || m_code.length() != kCodeLength) {
        return false;
    }
    // Every byte is compared whatever the earlier ones gave.
    unsigned char difference = 0;
    for (size_t i = 0; i < kCodeLength; ++i) {
        difference |= static_cast<unsigned char>(code[i] ^ m_code.c_str()[i]);
    }
    if (difference != 0) {
        return false;
    }
    m_window.stop();
    return true;
}

stl::time::TimeValue PairCodeGenerator::remaining() const
{
    m_window.check();
    if (!m_window.active()) {
        return stl::time::TimeValue();
    }
    return m_window.remaining();
}

}  // namespace zarn
