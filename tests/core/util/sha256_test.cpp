#include "core/util/sha256.h"
#include "late_sonames.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <cstdlib>
#include <dlfcn.h>

using namespace parvel;

namespace {

QString hashIn(const QByteArray &bytes, const std::vector<qsizetype> &cuts) {
  Sha256 h;
  qsizetype at = 0;
  for (qsizetype cut : cuts) {
    h.add(bytes.mid(at, cut));
    at += cut;
  }
  h.add(bytes.mid(at));
  return h.hexDigest();
}

} // namespace

// The standard's vectors, whole and cut anywhere (the padding's edge at 55,
// 56 and 64 bytes included).
TEST(Sha256, GivesTheStandardDigests) {
  const struct {
    QByteArray input;
    const char *digest;
  } vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {QByteArray(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &v : vectors) {
    EXPECT_EQ(Sha256::hexOf(v.input), QLatin1String(v.digest)) << v.input.size();
    EXPECT_EQ(hashIn(v.input, {1, 2, 61, 64, 7}), QLatin1String(v.digest)) << v.input.size();
  }
}

// Any length in any chunks agrees with another implementation (Qt's own).
TEST(Sha256, AgreesWithAnotherImplementationOnAnyInput) {
  QRandomGenerator random(7);
  for (int length : {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096, 70'001}) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (char &c : bytes)
      c = char(random.bounded(256));
    std::vector<qsizetype> cuts;
    for (qsizetype left = length; left > 0;) {
      const qsizetype cut = std::min<qsizetype>(left, random.bounded(1, 200));
      cuts.push_back(cut);
      left -= cut;
    }
    const QString other =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(Sha256::hexOf(bytes), other) << length;
    EXPECT_EQ(hashIn(bytes, cuts), other) << length;
  }
}

// A start's first hash opens no library: libcrypto is not in a fresh process
// after a hash.
TEST(Sha256, HashingOpensNoLibrary) {
  GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, not a fork of this one
  EXPECT_EXIT(
      {
        const bool hashed = Sha256::hexOf("abc").startsWith(QLatin1String("ba7816bf"));
        std::exit(hashed && !::dlopen(PARVEL_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_NOLOAD) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
