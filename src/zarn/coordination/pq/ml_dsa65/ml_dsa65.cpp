#include "zarn/coordination/pq/ml_dsa65.h"

#include <array>
#include <cstring>
#include <memory>

#include "declassify.h"
#include "zarn/coordination/pq/keccak.h"
#include "zarn/coordination/pq/secure_wipe.h"

namespace zarn::coordination::pq::mldsa65 {

using detail::kGamma2;
using detail::kQ;

namespace {

constexpr int kN = 256;
constexpr int kK = 6;
constexpr int kL = 5;
constexpr int kEta = 4;
constexpr int kTau = 49;
constexpr int kBeta = kTau * kEta;
constexpr int kOmega = 55;
constexpr int kD = 13;
constexpr int32_t kGamma1 = 1 << 19;
constexpr size_t kCTildeBytes = 48;  // lambda / 4 for lambda = 192
constexpr size_t kTrBytes = 64;
constexpr size_t kMuBytes = 64;

constexpr size_t kT1PolyBytes = 320;   // 10 bits a coefficient
constexpr size_t kEtaPolyBytes = 128;  // 4 bits
constexpr size_t kT0PolyBytes = 416;   // 13 bits
constexpr size_t kZPolyBytes = 640;    // 20 bits
constexpr size_t kW1PolyBytes = 128;   // 4 bits

constexpr size_t kSkS1Offset = 32 + 32 + kTrBytes;
constexpr size_t kSkS2Offset = kSkS1Offset + kL * kEtaPolyBytes;
constexpr size_t kSkT0Offset = kSkS2Offset + kK * kEtaPolyBytes;
static_assert(kSkT0Offset + kK * kT0PolyBytes == kSecretKeyBytes, "secret key layout");
static_assert(32 + kK * kT1PolyBytes == kPublicKeyBytes, "public key layout");
static_assert(kCTildeBytes + kL * kZPolyBytes + kOmega + kK == kSignatureBytes, "signature layout");

// ---- modular arithmetic -------------------------------------------------------------------

// Montgomery arithmetic with R = 2^32.
constexpr uint32_t inverseModR(uint32_t q)
{
    uint32_t x = q;  // correct to 3 bits for odd q; each step doubles the correct bits
    for (int i = 0; i < 5; ++i) {
        x *= 2 - q * x;
    }
    return x;
}
constexpr uint32_t kQInv = inverseModR(static_cast<uint32_t>(kQ));
static_assert(static_cast<uint32_t>(kQ) * kQInv == 1, "q^-1 mod 2^32");

constexpr int64_t powMod(int64_t base, int64_t exponent)
{
    int64_t result = 1;
    base %= kQ;
    while (exponent > 0) {
        if ((exponent & 1) != 0) {
            result = result * base % kQ;
        }
        base = base * base % kQ;
        exponent >>= 1;
    }
    return result;
}
constexpr int64_t kMont = (int64_t{1} << 32) % kQ;  // R mod q
constexpr int32_t kRootOfUnity = 1753;              // a primitive 512th root of unity mod q
// R^2 / 256 mod q: the inverse transform's scale, which also cancels the R^-1 of one
// Montgomery product.
constexpr int32_t kInverseScale = static_cast<int32_t>(kMont * kMont % kQ * powMod(256, kQ - 2) % kQ);

constexpr uint8_t bitReverse8(unsigned value)
{
    unsigned result = 0;
    for (int i = 0; i < 8; ++i) {
        result = (result << 1) | ((value >> i) & 1);
    }
    return static_cast<uint8_t>(result);
}

// zeta^brv(i) for i in [0, 256), in Montgomery form.
constexpr std::array<int32_t, kN> makeZetas()
{
    std::array<int32_t, kN> zetas{};
    for (unsigned i = 0; i < kN; ++i) {
        zetas[i] = static_cast<int32_t>(powMod(kRootOfUnity, bitReverse8(i)) * kMont % kQ);
    }
    return zetas;
}
constexpr std::array<int32_t, kN> kZetas = makeZetas();

// a * R^-1 mod q, in (-q, q) for |a| < 2^31 q.
inline int32_t montgomeryReduce(int64_t a)
{
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a)) * kQInv);
    return static_cast<int32_t>((a - static_cast<int64_t>(t) * kQ) >> 32);
}

// A representative of a mod q in [-6283009, 6283008], for a below 2^31 - 2^22.
inline int32_t reduce32(int32_t a)
{
    const int32_t t = (a + (1 << 22)) >> 23;
    return a - t * kQ;
}

// Adds q when a is negative.
inline int32_t addQIfNegative(int32_t a)
{
    return a + ((a >> 31) & kQ);
}

// The representative in [0, q).
inline int32_t freeze(int32_t a)
{
    return addQIfNegative(reduce32(a));
}

// The representative in (-(q-1)/2, (q-1)/2] of a value in [0, q).
inline int32_t centre(int32_t a)
{
    return a - ((((kQ - 1) / 2) - a) >> 31 & kQ);
}

// ---- polynomials ----------------------------------------------------------------------------

struct Poly {
    int32_t c[kN];
};

void ntt(Poly& p)
{
    int32_t* a = p.c;
    unsigned k = 0;
    for (int len = 128; len > 0; len >>= 1) {
        for (int start = 0; start < kN; start += 2 * len) {
            const int32_t zeta = kZetas[++k];
            for (int j = start; j < start + len; ++j) {
                const int32_t t = montgomeryReduce(static_cast<int64_t>(zeta) * a[j + len]);
                a[j + len] = a[j] - t;
                a[j] = a[j] + t;
            }
        }
    }
}

// The inverse transform, times R: the input is a sum of Montgomery products below q in size.
void inverseNttToMont(Poly& p)
{
    int32_t* a = p.c;
    unsigned k = kN;
    for (int len = 1; len < kN; len <<= 1) {
        for (int start = 0; start < kN; start += 2 * len) {
            const int32_t zeta = -kZetas[--k];
            for (int j = start; j < start + len; ++j) {
                const int32_t t = a[j];
                a[j] = t + a[j + len];
                a[j + len] = montgomeryReduce(static_cast<int64_t>(zeta) * (t - a[j + len]));
            }
        }
    }
    for (int j = 0; j < kN; ++j) {
        a[j] = montgomeryReduce(static_cast<int64_t>(kInverseScale) * a[j]);
    }
}

void pointwiseMont(Poly& out, const Poly& a, const Poly& b)
{
    for (int i = 0; i < kN; ++i) {
        out.c[i] = montgomeryReduce(static_cast<int64_t>(a.c[i]) * b.c[i]);
    }
}

void pointwiseAccumulateMont(Poly& out, const Poly& a, const Poly& b)
{
    for (int i = 0; i < kN; ++i) {
        out.c[i] += montgomeryReduce(static_cast<int64_t>(a.c[i]) * b.c[i]);
    }
}

void reducePoly(Poly& p)
{
    for (int32_t& v : p.c) {
        v = reduce32(v);
    }
}

void freezePoly(Poly& p)
{
    for (int32_t& v : p.c) {
        v = freeze(v);
    }
}

// True when some centred coefficient has |a| >= bound; no branch on the coefficients.
bool normAtLeast(const Poly& p, int32_t bound)
{
    uint32_t exceeded = 0;
    for (int32_t v : p.c) {
        const int32_t mask = v >> 31;
        const int32_t magnitude = (v ^ mask) - mask;
        exceeded |= static_cast<uint32_t>(bound - 1 - magnitude) >> 31;
    }
    return exceeded != 0;
}

// ---- bit packing: little-endian bit streams of fixed-width values ------------------------

void packBits(uint8_t* out, const uint32_t* values, int count, int bits)
{
    uint64_t buffer = 0;
    int held = 0;
    for (int i = 0; i < count; ++i) {
        buffer |= static_cast<uint64_t>(values[i]) << held;
        held += bits;
        while (held >= 8) {
            *out++ = static_cast<uint8_t>(buffer);
            buffer >>= 8;
            held -= 8;
        }
    }
}

void unpackBits(uint32_t* values, const uint8_t* in, int count, int bits)
{
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    uint64_t buffer = 0;
    int held = 0;
    for (int i = 0; i < count; ++i) {
        while (held < bits) {
            buffer |= static_cast<uint64_t>(*in++) << held;
            held += 8;
        }
        values[i] = static_cast<uint32_t>(buffer & mask);
        buffer >>= bits;
        held -= bits;
    }
}

// Packs offset - c for every coefficient (each result in [0, 2^bits)).
void packOffset(uint8_t* out, const Poly& p, int32_t offset, int bits)
{
    uint32_t values[kN];
    for (int i = 0; i < kN; ++i) {
        values[i] = static_cast<uint32_t>(offset - p.c[i]);
    }
    packBits(out, values, kN, bits);
    secureWipe(values, sizeof(values));
}

void unpackOffset(Poly& p, const uint8_t* in, int32_t offset, int bits)
{
    uint32_t values[kN];
    unpackBits(values, in, kN, bits);
    for (int i = 0; i < kN; ++i) {
        p.c[i] = offset - static_cast<int32_t>(values[i]);
    }
    secureWipe(values, sizeof(values));
}

void packPlain(uint8_t* out, const Poly& p, int bits)
{
    uint32_t values[kN];
    for (int i = 0; i < kN; ++i) {
        values[i] = static_cast<uint32_t>(p.c[i]);
    }
    packBits(out, values, kN, bits);
    secureWipe(values, sizeof(values));
}

void unpackPlain(Poly& p, const uint8_t* in, int bits)
{
    uint32_t values[kN];
    unpackBits(values, in, kN, bits);
    for (int i = 0; i < kN; ++i) {
        p.c[i] = static_cast<int32_t>(values[i]);
    }
}

// ---- rounding --------------------------------------------------------------------------------

// r1 and r0 with a = r1 * 2 gamma2 + r0, |r0| <= gamma2, and the wrap at q - 1 folded into
// r1 = 0 (the division by 2 gamma2 = 523776 = 128 * 4092 is a multiply and shift).
inline void decomposeCoefficient(int32_t a, int32_t& high, int32_t& low)
{
    int32_t a1 = (a + 127) >> 7;
    a1 = (a1 * 1025 + (1 << 21)) >> 22;
    a1 &= 15;
    int32_t a0 = a - a1 * 2 * kGamma2;
    a0 -= (((kQ - 1) / 2 - a0) >> 31) & kQ;
    high = a1;
    low = a0;
}

inline int32_t highBits(int32_t a)
{
    int32_t high;
    int32_t low;
    decomposeCoefficient(a, high, low);
    return high;
}

inline int32_t useHint(int32_t a, int32_t hint)
{
    int32_t high;
    int32_t low;
    decomposeCoefficient(a, high, low);
    if (hint == 0) {
        return high;
    }
    return low > 0 ? (high + 1) & 15 : (high - 1) & 15;
}

// ---- sampling -------------------------------------------------------------------------------

// A uniform polynomial in the transform domain from SHAKE128(rho || s || r).
void rejectionSampleNtt(Poly& p, const uint8_t rho[32], uint8_t column, uint8_t row)
{
    Shake shake = Shake::shake128();
    shake.absorb(rho, 32);
    const uint8_t index[2] = {column, row};
    shake.absorb(index, 2);
    uint8_t block[Shake::kRate128];
    int filled = 0;
    while (filled < kN) {
        shake.squeeze(block, sizeof(block));
        for (size_t i = 0; i + 3 <= sizeof(block) && filled < kN; i += 3) {
            const int32_t candidate =
                static_cast<int32_t>(block[i] | (block[i + 1] << 8) | ((block[i + 2] & 0x7F) << 16));
            if (candidate < kQ) {
                p.c[filled++] = candidate;
            }
        }
    }
}

void expandA(Poly matrix[kK][kL], const uint8_t rho[32])
{
    for (int r = 0; r < kK; ++r) {
        for (int s = 0; s < kL; ++s) {
            rejectionSampleNtt(matrix[r][s], rho, static_cast<uint8_t>(s), static_cast<uint8_t>(r));
        }
    }
}

// Coefficients in [-eta, eta] from SHAKE256(rho' || index), two candidates a byte.
void rejectionSampleEta(Poly& p, const uint8_t rhoPrime[64], uint16_t index)
{
    Shake shake = Shake::shake256();
    shake.absorb(rhoPrime, 64);
    const uint8_t indexBytes[2] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
    shake.absorb(indexBytes, 2);
    uint8_t block[Shake::kRate256];
    int filled = 0;
    while (filled < kN) {
        shake.squeeze(block, sizeof(block));
        for (size_t i = 0; i < sizeof(block) && filled < kN; ++i) {
            const int32_t low = block[i] & 0x0F;
            const int32_t high = block[i] >> 4;
            // Which candidates are taken may show; their values may not.
            if (declassify(low < 9)) {
                p.c[filled++] = kEta - low;
            }
            if (declassify(high < 9) && filled < kN) {
                p.c[filled++] = kEta - high;
            }
        }
    }
    secureWipe(block, sizeof(block));
}

// y with coefficients in (-gamma1, gamma1] from SHAKE256(rho'' || kappa + r).
void expandMask(Poly y[kL], const uint8_t rhoSecond[64], uint16_t kappa)
{
    uint8_t bytes[kZPolyBytes];
    for (int r = 0; r < kL; ++r) {
        const uint16_t index = static_cast<uint16_t>(kappa + r);
        const uint8_t indexBytes[2] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8)};
        Shake shake = Shake::shake256();
        shake.absorb(rhoSecond, 64);
        shake.absorb(indexBytes, 2);
        shake.squeeze(bytes, sizeof(bytes));
        unpackOffset(y[r], bytes, kGamma1, 20);
    }
    secureWipe(bytes, sizeof(bytes));
}

// The challenge: tau coefficients of +-1, placed by a Fisher-Yates walk over SHAKE256(c~).
void sampleInBall(Poly& c, const uint8_t cTilde[kCTildeBytes])
{
    Shake shake = Shake::shake256();
    shake.absorb(cTilde, kCTildeBytes);
    uint8_t signBytes[8];
    shake.squeeze(signBytes, sizeof(signBytes));
    uint64_t signs = 0;
    for (int i = 7; i >= 0; --i) {
        signs = (signs << 8) | signBytes[i];
    }
    std::memset(c.c, 0, sizeof(c.c));
    for (int i = kN - kTau; i < kN; ++i) {
        uint8_t j;
        do {
            shake.squeeze(&j, 1);
        } while (j > i);
        c.c[i] = c.c[j];
        c.c[j] = 1 - 2 * static_cast<int32_t>(signs & 1);
        signs >>= 1;
    }
}

// ---- encodings ------------------------------------------------------------------------------

void encodeW1(uint8_t out[kK * kW1PolyBytes], const Poly w1[kK])
{
    for (int i = 0; i < kK; ++i) {
        packPlain(out + i * kW1PolyBytes, w1[i], 4);
    }
}

// Absorbs the formatted message 0 || len(ctx) || ctx || M after tr and squeezes mu.
void computeMu(uint8_t mu[kMuBytes], const uint8_t tr[kTrBytes], const uint8_t* message, size_t messageLength,
               const uint8_t* context, size_t contextLength)
{
    Shake shake = Shake::shake256();
    shake.absorb(tr, kTrBytes);
    const uint8_t prefix[2] = {0, static_cast<uint8_t>(contextLength)};
    shake.absorb(prefix, 2);
    shake.absorb(context, contextLength);
    shake.absorb(message, messageLength);
    shake.squeeze(mu, kMuBytes);
}

void computeCTilde(uint8_t cTilde[kCTildeBytes], const uint8_t mu[kMuBytes], const Poly w1[kK])
{
    uint8_t encoded[kK * kW1PolyBytes];
    encodeW1(encoded, w1);
    Shake shake = Shake::shake256();
    shake.absorb(mu, kMuBytes);
    shake.absorb(encoded, sizeof(encoded));
    shake.squeeze(cTilde, kCTildeBytes);
    secureWipe(encoded, sizeof(encoded));
}

// Working state of key generation, on the heap so that callers on small stacks are safe.
struct KeygenWork {
    Poly a[kK][kL];
    Poly s1[kL];
    Poly s1Hat[kL];
    Poly s2[kK];
    Poly t[kK];
    Poly t1[kK];
    Poly t0[kK];
    uint8_t expanded[128];  // rho || rho' || K
};

struct SignWork {
    Poly a[kK][kL];
    Poly s1Hat[kL];
    Poly s2Hat[kK];
    Poly t0Hat[kK];
    Poly y[kL];
    Poly yHat[kL];
    Poly w[kK];
    Poly w1[kK];
    Poly c;
    Poly z[kL];
    Poly cs2[kK];
    Poly ct0[kK];
    Poly r[kK];
    Poly hint[kK];
    uint8_t rhoSecond[64];
    uint8_t mu[kMuBytes];
    uint8_t cTilde[kCTildeBytes];
};

struct VerifyWork {
    Poly a[kK][kL];
    Poly t1[kK];
    Poly z[kL];
    Poly w[kK];
    Poly c;
    Poly hint[kK];
};

// Reads the hint: per polynomial the increasing positions of its ones, then the running counts;
// false for a malformed encoding (counts not increasing or above omega, positions not strictly
// increasing within a polynomial, non-zero bytes after the last position).
bool unpackHint(Poly hint[kK], const uint8_t* in)
{
    for (int i = 0; i < kK; ++i) {
        std::memset(hint[i].c, 0, sizeof(hint[i].c));
    }
    int index = 0;
    for (int i = 0; i < kK; ++i) {
        const int end = in[kOmega + i];
        if (end < index || end > kOmega) {
            return false;
        }
        const int first = index;
        for (; index < end; ++index) {
            if (index > first && in[index - 1] >= in[index]) {
                return false;
            }
            hint[i].c[in[index]] = 1;
        }
    }
    for (int i = index; i < kOmega; ++i) {
        if (in[i] != 0) {
            return false;
        }
    }
    return true;
}

void packHint(uint8_t* out, const Poly hint[kK])
{
    std::memset(out, 0, kOmega + kK);
    int index = 0;
    for (int i = 0; i < kK; ++i) {
        for (int j = 0; j < kN; ++j) {
            if (hint[i].c[j] != 0) {
                out[index++] = static_cast<uint8_t>(j);
            }
        }
        out[kOmega + i] = static_cast<uint8_t>(index);
    }
}

}  // namespace

namespace detail {

void decompose(int32_t a, int32_t& high, int32_t& low)
{
    decomposeCoefficient(a, high, low);
}

void power2Round(int32_t a, int32_t& high, int32_t& low)
{
    high = (a + (1 << (kD - 1)) - 1) >> kD;
    low = a - (high << kD);
}

}  // namespace detail

void keygen(const uint8_t seed[kSeedBytes], uint8_t publicKey[kPublicKeyBytes], uint8_t secretKey[kSecretKeyBytes])
{
    auto work = std::make_unique<KeygenWork>();
    {
        Shake shake = Shake::shake256();
        shake.absorb(seed, kSeedBytes);
        const uint8_t dimensions[2] = {kK, kL};
        shake.absorb(dimensions, 2);
        shake.squeeze(work->expanded, sizeof(work->expanded));
    }
    const uint8_t* rho = work->expanded;
    const uint8_t* rhoPrime = work->expanded + 32;
    const uint8_t* key = work->expanded + 96;
    declassify(rho, 32);  // part of the public key

    expandA(work->a, rho);
    for (int i = 0; i < kL; ++i) {
        rejectionSampleEta(work->s1[i], rhoPrime, static_cast<uint16_t>(i));
        work->s1Hat[i] = work->s1[i];
        ntt(work->s1Hat[i]);
    }
    for (int i = 0; i < kK; ++i) {
        rejectionSampleEta(work->s2[i], rhoPrime, static_cast<uint16_t>(kL + i));
    }
    for (int i = 0; i < kK; ++i) {
        pointwiseMont(work->t[i], work->a[i][0], work->s1Hat[0]);
        for (int j = 1; j < kL; ++j) {
            pointwiseAccumulateMont(work->t[i], work->a[i][j], work->s1Hat[j]);
        }
        reducePoly(work->t[i]);
        inverseNttToMont(work->t[i]);
        for (int n = 0; n < kN; ++n) {
            const int32_t value = freeze(work->t[i].c[n] + work->s2[i].c[n]);
            detail::power2Round(value, work->t1[i].c[n], work->t0[i].c[n]);
        }
    }

    std::memcpy(publicKey, rho, 32);
    for (int i = 0; i < kK; ++i) {
        packPlain(publicKey + 32 + i * kT1PolyBytes, work->t1[i], 10);
    }
    uint8_t tr[kTrBytes];
    shake256(tr, kTrBytes, publicKey, kPublicKeyBytes);

    std::memcpy(secretKey, rho, 32);
    std::memcpy(secretKey + 32, key, 32);
    std::memcpy(secretKey + 64, tr, kTrBytes);
    for (int i = 0; i < kL; ++i) {
        packOffset(secretKey + kSkS1Offset + i * kEtaPolyBytes, work->s1[i], kEta, 4);
    }
    for (int i = 0; i < kK; ++i) {
        packOffset(secretKey + kSkS2Offset + i * kEtaPolyBytes, work->s2[i], kEta, 4);
    }
    for (int i = 0; i < kK; ++i) {
        packOffset(secretKey + kSkT0Offset + i * kT0PolyBytes, work->t0[i], 1 << (kD - 1), 13);
    }
    secureWipe(work.get(), sizeof(KeygenWork));
}

bool sign(uint8_t signature[kSignatureBytes], const uint8_t secretKey[kSecretKeyBytes], const uint8_t* message,
          size_t messageLength, const uint8_t* context, size_t contextLength, const uint8_t random[kRandomBytes])
{
    if (contextLength > kMaxContextBytes) {
        return false;
    }
    auto work = std::make_unique<SignWork>();
    const uint8_t* rho = secretKey;
    const uint8_t* key = secretKey + 32;
    const uint8_t* tr = secretKey + 64;
    declassify(rho, 32);  // the public parts of the secret key
    declassify(tr, kTrBytes);
    for (int i = 0; i < kL; ++i) {
        unpackOffset(work->s1Hat[i], secretKey + kSkS1Offset + i * kEtaPolyBytes, kEta, 4);
        ntt(work->s1Hat[i]);
    }
    for (int i = 0; i < kK; ++i) {
        unpackOffset(work->s2Hat[i], secretKey + kSkS2Offset + i * kEtaPolyBytes, kEta, 4);
        ntt(work->s2Hat[i]);
        unpackOffset(work->t0Hat[i], secretKey + kSkT0Offset + i * kT0PolyBytes, 1 << (kD - 1), 13);
        ntt(work->t0Hat[i]);
    }
    expandA(work->a, rho);
    computeMu(work->mu, tr, message, messageLength, context, contextLength);
    {
        Shake shake = Shake::shake256();
        shake.absorb(key, 32);
        shake.absorb(random, kRandomBytes);
        shake.absorb(work->mu, kMuBytes);
        shake.squeeze(work->rhoSecond, sizeof(work->rhoSecond));
    }

    for (uint16_t kappa = 0;; kappa = static_cast<uint16_t>(kappa + kL)) {
        expandMask(work->y, work->rhoSecond, kappa);
        for (int i = 0; i < kL; ++i) {
            work->yHat[i] = work->y[i];
            ntt(work->yHat[i]);
        }
        for (int i = 0; i < kK; ++i) {
            pointwiseMont(work->w[i], work->a[i][0], work->yHat[0]);
            for (int j = 1; j < kL; ++j) {
                pointwiseAccumulateMont(work->w[i], work->a[i][j], work->yHat[j]);
            }
            reducePoly(work->w[i]);
            inverseNttToMont(work->w[i]);
            freezePoly(work->w[i]);
            for (int n = 0; n < kN; ++n) {
                work->w1[i].c[n] = highBits(work->w[i].c[n]);
            }
        }
        computeCTilde(work->cTilde, work->mu, work->w1);
        // The challenge hash is published with the signature; placing its coefficients may show.
        declassify(work->cTilde, kCTildeBytes);
        sampleInBall(work->c, work->cTilde);
        ntt(work->c);

        // z = y + c s1
        bool reject = false;
        for (int i = 0; i < kL; ++i) {
            pointwiseMont(work->z[i], work->c, work->s1Hat[i]);
            inverseNttToMont(work->z[i]);
            for (int n = 0; n < kN; ++n) {
                work->z[i].c[n] = work->y[i].c[n] + centre(freeze(work->z[i].c[n]));
            }
            reject |= normAtLeast(work->z[i], kGamma1 - kBeta);
        }
        // r0 = LowBits(w - c s2)
        for (int i = 0; i < kK; ++i) {
            pointwiseMont(work->cs2[i], work->c, work->s2Hat[i]);
            inverseNttToMont(work->cs2[i]);
            Poly low;
            for (int n = 0; n < kN; ++n) {
                work->r[i].c[n] = freeze(work->w[i].c[n] - centre(freeze(work->cs2[i].c[n])));
                int32_t high;
                decomposeCoefficient(work->r[i].c[n], high, low.c[n]);
            }
            reject |= normAtLeast(low, kGamma2 - kBeta);
            secureWipe(&low, sizeof(low));
        }
        if (declassify(reject)) {
            continue;
        }
        // The hint that recovers HighBits(w - c s2) from w - c s2 + c t0.
        int hintCount = 0;
        for (int i = 0; i < kK; ++i) {
            pointwiseMont(work->ct0[i], work->c, work->t0Hat[i]);
            inverseNttToMont(work->ct0[i]);
            for (int n = 0; n < kN; ++n) {
                work->ct0[i].c[n] = centre(freeze(work->ct0[i].c[n]));
                const int32_t before = highBits(work->r[i].c[n]);
                const int32_t after = highBits(freeze(work->r[i].c[n] + work->ct0[i].c[n]));
                const uint32_t differ = static_cast<uint32_t>(before ^ after);
                const int32_t bit = static_cast<int32_t>((differ | (0u - differ)) >> 31);
                work->hint[i].c[n] = bit;
                hintCount += bit;
            }
            reject |= normAtLeast(work->ct0[i], kGamma2);
        }
        if (declassify(reject | (hintCount > kOmega))) {
            continue;
        }
        // Accepted: z and the hint are the signature.
        declassify(work->hint, sizeof(work->hint));
        declassify(work->z, sizeof(work->z));

        std::memcpy(signature, work->cTilde, kCTildeBytes);
        for (int i = 0; i < kL; ++i) {
            packOffset(signature + kCTildeBytes + i * kZPolyBytes, work->z[i], kGamma1, 20);
        }
        packHint(signature + kCTildeBytes + kL * kZPolyBytes, work->hint);
        break;
    }
    secureWipe(work.get(), sizeof(SignWork));
    return true;
}

bool verify(const uint8_t publicKey[kPublicKeyBytes], const uint8_t* message, size_t messageLength,
            const uint8_t* context, size_t contextLength, const uint8_t* signature, size_t signatureLength)
{
    if (contextLength > kMaxContextBytes || signatureLength != kSignatureBytes) {
        return false;
    }
    auto work = std::make_unique<VerifyWork>();
    if (!unpackHint(work->hint, signature + kCTildeBytes + kL * kZPolyBytes)) {
        return false;
    }
    for (int i = 0; i < kL; ++i) {
        unpackOffset(work->z[i], signature + kCTildeBytes + i * kZPolyBytes, kGamma1, 20);
        if (normAtLeast(work->z[i], kGamma1 - kBeta)) {
            return false;
        }
        ntt(work->z[i]);
    }
    const uint8_t* rho = publicKey;
    expandA(work->a, rho);
    for (int i = 0; i < kK; ++i) {
        unpackPlain(work->t1[i], publicKey + 32 + i * kT1PolyBytes, 10);
        for (int32_t& v : work->t1[i].c) {
            v <<= kD;
        }
        ntt(work->t1[i]);
    }
    uint8_t tr[kTrBytes];
    shake256(tr, kTrBytes, publicKey, kPublicKeyBytes);
    uint8_t mu[kMuBytes];
    computeMu(mu, tr, message, messageLength, context, contextLength);
    sampleInBall(work->c, signature);
    ntt(work->c);

    for (int i = 0; i < kK; ++i) {
        Poly ct1;
        pointwiseMont(work->w[i], work->a[i][0], work->z[0]);
        for (int j = 1; j < kL; ++j) {
            pointwiseAccumulateMont(work->w[i], work->a[i][j], work->z[j]);
        }
        pointwiseMont(ct1, work->c, work->t1[i]);
        for (int n = 0; n < kN; ++n) {
            work->w[i].c[n] -= ct1.c[n];
        }
        reducePoly(work->w[i]);
        inverseNttToMont(work->w[i]);
        freezePoly(work->w[i]);
        for (int n = 0; n < kN; ++n) {
            work->w[i].c[n] = useHint(work->w[i].c[n], work->hint[i].c[n]);
        }
    }
    uint8_t cTilde[kCTildeBytes];
    computeCTilde(cTilde, mu, work->w);
    return std::memcmp(cTilde, signature, kCTildeBytes) == 0;
}

}  // namespace zarn::coordination::pq::mldsa65
