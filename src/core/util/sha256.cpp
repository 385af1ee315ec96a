#include "core/util/sha256.h"

#include "core/util/late_library.h"
#include "late_sonames.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define PARVEL_SHA_INSTRUCTIONS 1
#endif

namespace parvel {

namespace {

// libcrypto is opened on the first hash (see late_library.h).
struct Evp {
  decltype(&EVP_MD_CTX_new) ctxNew = PARVEL_LATE_FUNCTION(PARVEL_LIBCRYPTO_SONAME, EVP_MD_CTX_new);
  decltype(&EVP_MD_CTX_free) ctxFree = PARVEL_LATE_FUNCTION(PARVEL_LIBCRYPTO_SONAME, EVP_MD_CTX_free);
  decltype(&EVP_sha256) sha256 = PARVEL_LATE_FUNCTION(PARVEL_LIBCRYPTO_SONAME, EVP_sha256);
  decltype(&EVP_DigestInit_ex) init = PARVEL_LATE_FUNCTION(PARVEL_LIBCRYPTO_SONAME, EVP_DigestInit_ex);
  decltype(&EVP_DigestUpdate) update = PARVEL_LATE_FUNCTION(PARVEL_LIBCRYPTO_SONAME, EVP_DigestUpdate);
  decltype(&EVP_DigestFinal_ex) final = PARVEL_LATE_FUNCTION(PARVEL_LIBCRYPTO_SONAME, EVP_DigestFinal_ex);
};

const Evp &evp() {
  static const Evp e; // a failed load throws and is tried again next time
  return e;
}

bool cpuHashes() {
#ifdef PARVEL_SHA_INSTRUCTIONS
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d))
    return false;
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
    return false;
  return ssse3 && sse41 && (b & (1u << 29));
#else
  return false;
#endif
}

std::atomic<Sha256::Engine> &chosenEngine() {
  static std::atomic<Sha256::Engine> e{cpuHashes() ? Sha256::Engine::cpu : Sha256::Engine::libcrypto};
  return e;
}

#ifdef PARVEL_SHA_INSTRUCTIONS
alignas(16) constexpr quint32 kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The compression of whole 64-byte blocks with the CPU's SHA-256 instructions.
__attribute__((target("sha,sse4.1,ssse3"))) void compressBlocks(quint32 state[8], const uchar *data,
                                                                qsizetype blocks) {
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  // The instructions keep the state as ABEF and CDGH.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0xB1);
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4)), 0x1B);
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i w[16];
    for (int g = 0; g < 16; ++g) {
      if (g < 4)
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * g)), byteSwap);
      else
        w[g] = _mm_sha256msg2_epu32(
            _mm_add_epi32(_mm_sha256msg1_epu32(w[g - 4], w[g - 3]), _mm_alignr_epi8(w[g - 1], w[g - 2], 4)),
            w[g - 1]);
      __m128i msg =
          _mm_add_epi32(w[g], _mm_load_si128(reinterpret_cast<const __m128i *>(kRoundConstants + 4 * g)));
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }
  tmp = _mm_shuffle_epi32(state0, 0x1B);
  state1 = _mm_shuffle_epi32(state1, 0xB1);
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);
  state1 = _mm_alignr_epi8(state1, tmp, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), state1);
}
#else
void compressBlocks(quint32 *, const uchar *, qsizetype) {}
#endif

// The hash on the CPU's own instructions: no library to open before the first hash.
struct CpuHash {
  quint32 state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uchar pending[64];
  qsizetype pendingSize = 0;
  quint64 total = 0;

  void add(const uchar *data, qsizetype size) {
    total += quint64(size);
    if (pendingSize > 0) {
      const qsizetype take = std::min<qsizetype>(64 - pendingSize, size);
      std::memcpy(pending + pendingSize, data, size_t(take));
      pendingSize += take;
      data += take;
      size -= take;
      if (pendingSize < 64)
        return;
      compressBlocks(state, pending, 1);
      pendingSize = 0;
    }
    if (size >= 64) {
      compressBlocks(state, data, size / 64);
      data += size / 64 * 64;
      size %= 64;
    }
    std::memcpy(pending, data, size_t(size));
    pendingSize = size;
  }

  void finish(uchar out[32]) {
    const quint64 bits = total * 8;
    uchar tail[128] = {};
    std::memcpy(tail, pending, size_t(pendingSize));
    tail[pendingSize] = 0x80;
    const qsizetype length = pendingSize < 56 ? 64 : 128;
    for (int i = 0; i < 8; ++i)
      tail[length - 1 - i] = uchar(bits >> (8 * i));
    compressBlocks(state, tail, length / 64);
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < 4; ++k)
        out[4 * i + k] = uchar(state[i] >> (24 - 8 * k));
  }
};

} // namespace

struct Sha256::Ctx {
  const Evp *evp = nullptr;
  EVP_MD_CTX *md = nullptr;
  CpuHash cpu;
  ~Ctx() {
    if (evp)
      evp->ctxFree(md);
  }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  if (chosenEngine().load() == Engine::cpu)
    return;
  ctx_->evp = &parvel::evp();
  const Evp &e = *ctx_->evp;
  ctx_->md = e.ctxNew();
  if (!ctx_->md || e.init(ctx_->md, e.sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView chunk) {
  if (chunk.isEmpty())
    return;
  if (!ctx_->evp) {
    ctx_->cpu.add(reinterpret_cast<const uchar *>(chunk.data()), chunk.size());
    return;
  }
  // EVP takes size_t, so very large views need no splitting.
  ctx_->evp->update(ctx_->md, chunk.data(), size_t(chunk.size()));
}

QByteArray Sha256::digest() {
  QByteArray out(32, Qt::Uninitialized);
  if (!ctx_->evp) {
    ctx_->cpu.finish(reinterpret_cast<uchar *>(out.data()));
    return out;
  }
  unsigned int len = 0;
  ctx_->evp->final(ctx_->md, reinterpret_cast<unsigned char *>(out.data()), &len);
  return out;
}

QString Sha256::hexDigest() {
  return QString::fromLatin1(digest().toHex());
}

void Sha256::prepare() {
  Sha256 h;
}

Sha256::Engine Sha256::engine() {
  return chosenEngine().load();
}

bool Sha256::setEngine(Engine engine) {
  if (engine == Engine::cpu && !cpuHashes())
    return false;
  chosenEngine().store(engine);
  return true;
}

QString Sha256::hexOf(QByteArrayView bytes) {
  Sha256 h;
  h.add(bytes);
  return h.hexDigest();
}

} // namespace parvel
