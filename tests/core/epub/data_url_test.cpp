/*
 * Runs a table of strings through dataUrlBytes and isDataUrl, pairing each with the bytes it must
 * decode to or with nullopt.
 */
#include "core/epub/data_url.h"

#include <gtest/gtest.h>

using namespace parvel;

TEST(DataUrl, CarriesItsBytesInBase64OrPercentEscapes) {
  struct Case {
    const char *url;
    std::optional<QByteArray> bytes;
  } cases[] = {
      {"data:image/png;base64,iVBORw0KGgo=", QByteArray::fromHex("89504e470d0a1a0a")},
      {"DATA:image/png;BASE64,iVBO\n Rw0K\tGgo=", QByteArray::fromHex("89504e470d0a1a0a")},
      {"data:image/png;base64,iVBORw0KGgo%3D", QByteArray::fromHex("89504e470d0a1a0a")},
      {"data:image/svg+xml;utf8,%3Csvg%3E%3C/svg%3E", QByteArray("<svg></svg>")},
      {"data:,a%20b", QByteArray("a b")},
      {"data:image/png;base64,@@@@", std::nullopt},
      {"data:image/png;base64", std::nullopt},
      {"image.png", std::nullopt},
      {"xdata:,a", std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(dataUrlBytes(QString::fromUtf8(c.url)), c.bytes) << c.url;
    // A bad payload does not change the prefix answer: the "@@@@" row gives no bytes yet still
    // counts as a data URL, while "xdata:,a" fails both.
    EXPECT_EQ(isDataUrl(QString::fromUtf8(c.url)), QByteArray(c.url).toLower().startsWith("data:")) << c.url;
  }
}
