/*
 * Shows a panel in a reader sheet and lets a test see when that sheet has been answered. show()
 * spawns a coroutine that awaits the sheet and writes into a SheetDone, which the test shares and
 * polls while the event loop runs.
 */
#pragma once

#include "application/async/spawn.h"
#include "application/settings/reader_settings_notifier.h"
#include "data/local/store/local_store.h"
#include "presentation/reader/reader_sheet.h"

#include "support/async_wait.h"
#include "support/screen_harness.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace parvel {

struct SheetDone {
  bool done = false;
  std::optional<bool> value;
};

inline QCoro::Task<> awaitPanelSheet(QWidget *anchor, ProviderContainer *providers, QWidget *panel,
                                     std::shared_ptr<SheetDone> out, ReaderSheetOptions options) {
  out->value = co_await showReaderSheet<bool>(anchor, *providers, panel, options);
  // Set after value, so whoever sees done can already read the answer.
  out->done = true;
}

// A shown window with a store and providers, for panels shown in a sheet.
class PanelTest : public test::PanelHarness {
protected:
  std::shared_ptr<SheetDone> show(QWidget *panel, ReaderSheetOptions options = {}) {
    auto done = std::make_shared<SheetDone>();
    spawn(awaitPanelSheet(&window, providers.get(), panel, done, options));
    // The wait runs the event loop, which the sheet needs to appear.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 5000));
    EXPECT_TRUE(test::drainQueue()); // its layout is applied
    return done;
  }
};

} // namespace parvel
