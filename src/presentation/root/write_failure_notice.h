#pragma once

#include "data/local/store/local_store.h"

#include <QString>

#include <exception>

class QWidget;

namespace parvel {

// The line that tells the reader what could not be saved and why, in the UI
// language.
QString writeFailureLine(LocalStore::KeptWrite kind, const std::exception &error);

// The store's refused writes are told in a snack bar of `window`, once until
// writes succeed again (the store keeps them and tries again).
void installWriteFailureNotice(LocalStore &store, QWidget *window);

} // namespace parvel
