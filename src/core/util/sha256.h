#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace parvel {

// Streaming SHA-256 (nettle, which uses the CPU's SHA instructions where it
// has them); feed any number of chunks, then take the digest once.
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256 &) = delete;
  Sha256 &operator=(const Sha256 &) = delete;

  void add(QByteArrayView chunk);
  void add(const char *data, qsizetype size) { add(QByteArrayView(data, size)); }
  QByteArray digest(); // 32 raw bytes
  QString hexDigest(); // 64 lower-case hex digits

  static QString hexOf(QByteArrayView bytes);

private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

} // namespace parvel
