#include "core/util/sha256.h"

#include "core/util/late_library.h"
#include "late_sonames.h"

#include <openssl/evp.h>

#include <stdexcept>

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

} // namespace

struct Sha256::Ctx {
  const Evp &evp = parvel::evp();
  EVP_MD_CTX *md = nullptr;
  ~Ctx() { evp.ctxFree(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  const Evp &e = ctx_->evp;
  ctx_->md = e.ctxNew();
  if (!ctx_->md || e.init(ctx_->md, e.sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView chunk) {
  // EVP takes size_t, so very large views need no splitting.
  if (!chunk.isEmpty())
    ctx_->evp.update(ctx_->md, chunk.data(), size_t(chunk.size()));
}

QByteArray Sha256::digest() {
  QByteArray out(32, Qt::Uninitialized);
  unsigned int len = 0;
  ctx_->evp.final(ctx_->md, reinterpret_cast<unsigned char *>(out.data()), &len);
  return out;
}

QString Sha256::hexDigest() {
  return QString::fromLatin1(digest().toHex());
}

void Sha256::prepare() {
  Sha256 h;
}

QString Sha256::hexOf(QByteArrayView bytes) {
  Sha256 h;
  h.add(bytes);
  return h.hexDigest();
}

} // namespace parvel
