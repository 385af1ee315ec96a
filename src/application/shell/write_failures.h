#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace parvel {

class LocalStore;

// The store's refused writes are told through `tell` with the line that says
// what could not be saved and why, in the UI language; once until writes
// succeed again (the store keeps them and tries again).
void tellWriteFailures(LocalStore &store, std::function<void(const QString &line)> tell);

} // namespace parvel
