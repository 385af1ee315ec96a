#include "core/util/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace parvel {

struct Sha256::Ctx {
  EVP_MD_CTX *md = nullptr;
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->md = EVP_MD_CTX_new();
  if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView chunk) {
  // EVP takes size_t, so very large views need no splitting.
  if (!chunk.isEmpty())
    EVP_DigestUpdate(ctx_->md, chunk.data(), size_t(chunk.size()));
}

QByteArray Sha256::digest() {
  QByteArray out(32, Qt::Uninitialized);
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, reinterpret_cast<unsigned char *>(out.data()), &len);
  return out;
}

QString Sha256::hexDigest() {
  return QString::fromLatin1(digest().toHex());
}

QString Sha256::hexOf(QByteArrayView bytes) {
  Sha256 h;
  h.add(bytes);
  return h.hexDigest();
}

} // namespace parvel
