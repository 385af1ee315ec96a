#pragma once

class QWidget;

namespace parvel {

class LocalStore;

// The store's refused writes are told in a snack bar of `window`, once until
// writes succeed again (the store keeps them and tries again).
void installWriteFailureNotice(LocalStore &store, QWidget *window);

} // namespace parvel
