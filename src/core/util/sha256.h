#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace parvel {

// Streaming SHA-256; feed any number of chunks, then take the digest once.
// On a CPU with the SHA instructions it is computed with them (as fast as
// OpenSSL's, and no library is opened); elsewhere OpenSSL's EVP does it.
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
  // Opens libcrypto and has it read its configuration, which its first
  // context does, when the hashes use it; throws as the constructor does
  // when it cannot.
  static void prepare();

  enum class Engine { cpu, libcrypto };
  // What new hashes are computed with.
  static Engine engine();
  // For tests: new hashes use `engine`; false (nothing changes) for the CPU's
  // instructions on a CPU without them.
  static bool setEngine(Engine engine);

private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

} // namespace parvel
