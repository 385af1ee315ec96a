#pragma once

#include <QByteArray>
#include <QStringView>

#include <optional>

namespace parvel {

// Whether a reference is a data: URL (the scheme in any letter case): a
// picture carried in the document itself.
bool isDataUrl(QStringView ref);

// The bytes a data: URL carries, base64 ("…;base64,") or percent-encoded;
// none when it is no data: URL or its base64 is malformed. White space in
// base64 (a value wrapped over lines) is left out.
std::optional<QByteArray> dataUrlBytes(QStringView url);

} // namespace parvel
