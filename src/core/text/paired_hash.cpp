/*
 * Hashes a long text with two threads: one encodes it to UTF-8 into a small ring of buffers, the
 * other digests them in the same order. The counters made and taken, guarded by one mutex, tell
 * each side when a slot is ready or free. Short texts, and a failed thread start, go to
 * contentHash.
 */
#include "core/text/paired_hash.h"

#include "core/encoding/utf8.h"
#include "core/text/text_open.h"
#include "core/util/sha256.h"

#include <QByteArray>

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace parvel {

namespace {

// Small enough to stay in the cache between the two threads.
constexpr qsizetype kChunkBytes = qsizetype(256) << 10;
// Limits how far the encoder can run ahead, and the buffers to 1 MiB.
constexpr int kChunks = 4;
// A text shorter is hashed on the calling thread alone.
constexpr qsizetype kPairedFromUnits = qsizetype(1) << 20;

} // namespace

QString pairedContentHash(QStringView text) {
  if (text.size() < kPairedFromUnits)
    return contentHash(text);
  Sha256 digest;
  std::array<QByteArray, kChunks> chunks;
  std::array<qsizetype, kChunks> lengths{};
  for (QByteArray &c : chunks)
    c.resize(kChunkBytes);
  std::mutex mutex;
  std::condition_variable changed;
  qsizetype made = 0, taken = 0; // chunks encoded, chunks digested
  bool ended = false;            // by the encoder
  bool stopped = false;          // by the digest, which failed
  std::exception_ptr failure;
  auto encode = [&] {
    try {
      qsizetype pos = 0;
      while (pos < text.size()) {
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return made - taken < kChunks || stopped; });
          if (stopped)
            break;
        }
        // Only this thread writes made, so it can be read without the lock. The slot is filled
        // unlocked too: the wait above ensures the digest has finished with it.
        const int slot = int(made % kChunks);
        lengths[slot] =
            utf8::encodeInto(text, pos, reinterpret_cast<uchar *>(chunks[slot].data()), kChunkBytes);
        std::lock_guard lock(mutex);
        ++made;
        changed.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex);
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  };
  std::thread encoder;
  try {
    encoder = std::thread(encode);
  } catch (const std::system_error &) {
    return contentHash(text);
  }
  try {
    for (;;) {
      int slot;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return taken < made || ended; });
        // Tested after the wait, so chunks still queued when the encoder ends are digested first.
        if (taken == made)
          break;
        slot = int(taken % kChunks);
      }
      digest.add(QByteArrayView(chunks[slot].constData(), lengths[slot]));
      std::lock_guard lock(mutex);
      ++taken;
      changed.notify_all();
    }
  } catch (...) {
    {
      std::lock_guard lock(mutex);
      stopped = true;
      changed.notify_all();
    }
    // The encoder uses this function's locals by reference, and destroying a joinable thread would
    // terminate the program.
    encoder.join();
    throw;
  }
  encoder.join();
  // After the join, failure can be read without the lock.
  if (failure)
    std::rethrow_exception(failure);
  return digest.hexDigest();
}

} // namespace parvel
