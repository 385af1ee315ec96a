#pragma once
// The secret service client (QtKeychain, and libsecret and GIO, which it
// loads) lives in a module of its own, libparvel_keychain.so, loaded on the
// first secret read or written. This header is all the module and the
// program share.

#include <QString>

#include <functional>

namespace parvel {

struct KeychainRequest {
  enum class Kind { read, write, remove };
  Kind kind = Kind::read;
  QString service;
  QString key;
  QString value; // written; empty otherwise
};

struct KeychainResult {
  enum class Status { ok, notFound, failed };
  Status status = Status::failed;
  QString value; // read
  QString error; // failed: what the secret service said
};

// Starts one job on the calling thread; `done` runs once, from its event
// loop, after the call has returned.
using KeychainStart = void (*)(const KeychainRequest &request, std::function<void(KeychainResult)> done);
inline constexpr char kKeychainModule[] = "libparvel_keychain.so";
inline constexpr char kKeychainStart[] = "parvel_keychain_start_v1";

} // namespace parvel
