#include "core/util/sha256.h"

#include <nettle/sha2.h>

namespace parvel {

// nettle rather than libcrypto: its library is small enough to link, where
// loading libcrypto and its configuration beside the first window cost about
// 8 ms of CPU under the dynamic loader's lock; its fat build picks the SHA
// instructions at run time.
struct Sha256::Ctx {
  sha256_ctx state{};
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  sha256_init(&ctx_->state);
}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView chunk) {
  if (!chunk.isEmpty())
    sha256_update(&ctx_->state, size_t(chunk.size()), reinterpret_cast<const uint8_t *>(chunk.data()));
}

QByteArray Sha256::digest() {
  QByteArray out(SHA256_DIGEST_SIZE, Qt::Uninitialized);
  sha256_digest(&ctx_->state, SHA256_DIGEST_SIZE, reinterpret_cast<uint8_t *>(out.data()));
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
