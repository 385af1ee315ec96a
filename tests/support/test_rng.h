#pragma once
// A small seeded generator (splitmix64): the same seed gives the same
// generated text on every machine.

#include <QtGlobal>

namespace parvel::test {

struct Rng {
  quint64 s;
  quint64 next() {
    quint64 z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int below(int n) { return int(next() % quint64(n)); }
};

} // namespace parvel::test
