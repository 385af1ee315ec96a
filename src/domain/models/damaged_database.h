#pragma once

#include <QString>

namespace parvel {

// What the start did with a library database that did not read as one.
struct DamagedDatabase {
  QString keptAs;           // the damaged file, renamed beside it and otherwise untouched
  qint64 recoveredRows = 0; // rows read from it into the fresh library
};

} // namespace parvel
