#pragma once
// How the recognition services are reached: the time limits of a request and
// the addresses a test may replace.

#include <QString>

#include <chrono>

namespace parvel {

// Time limits of one recognition request: until the request is sent, and
// without a byte moving either way ("no response").
struct OcrTimeouts {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds inactivity{120'000};
  std::chrono::milliseconds deadline{180'000}; // one page, however slowly it trickles in
};

struct OcrProviderOptions {
  OcrTimeouts timeouts;
  QString visionUrl; // GoogleOcrProvider::defaultServiceUrl() when empty
};

} // namespace parvel
