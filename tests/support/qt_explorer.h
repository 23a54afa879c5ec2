#pragma once

// The fixture of the Explorer's tests: one Explorer at a time, shown in an
// active window, its insides through ExplorerAccess, its message boxes and
// pickers answered by a DialogRecorder, and callables held by gates until the
// test opens them. Waits go through test::wait_for (qt_support.h).
#include "s3/errors.h"
#include "support/explorer_access.h"
#include "support/explorer_rows.h"
#include "support/qt_dialogs.h"
#include "support/qt_support.h"
#include "ui/explorer.h"
#include "ui/transfer_list.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QList>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tamsel::test {

// Holds a worker's callable until the test opens it.
struct Gate {
  std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
  std::shared_future<void> future = promise->get_future().share();
  bool opened = false;
  void open() {
    if (!opened)
      promise->set_value();
    opened = true;
  }
};

// The client factory without an active profile.
inline std::shared_ptr<S3Client> no_profile() {
  throw NoProfileError(
      "No profile configured. Use Profiles \u2192 Manage profiles\u2026 to add one.");
}

// The name of the state in the arguments of one connection_state signal.
inline QString state_of(const QList<QVariant>& args) {
  return connection_state_name(args[0].value<ConnectionState>());
}

// The names of the connection states a spy on connection_state saw, in order.
inline QStringList states(const QSignalSpy& spy) {
  QStringList out;
  for (const auto& args : spy)
    out << state_of(args);
  return out;
}

class ExplorerFixture : public ::testing::Test {
protected:
  void TearDown() override {
    for (Gate& g : gates)
      g.open();
    if (explorer) {
      explorer->wait_for_workers(WAIT_TIMEOUT_MS);
      EXPECT_TRUE(wait_for([&] { return !explorer->has_workers(); }));
    }
    x.reset();
    explorer.reset();
  }

  // A new Explorer, 1200 × 800 in an active window.
  ExplorerWidget& make(ClientFactory factory = no_profile, ConfigStore* store = nullptr) {
    x.reset();
    explorer = std::make_unique<ExplorerWidget>(std::move(factory), store);
    x.emplace(*explorer);
    explorer->resize(1200, 800);
    explorer->show();
    explorer->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(explorer.get()));
    return *explorer;
  }

  // Waits until no operation holds the slot, every worker is reaped
  // (chained operations included: the next one starts inside the callback)
  // and the rows of a listing are all in the tree.
  void settle() {
    ASSERT_TRUE(
        wait_for([&] { return !explorer->_busy() && !explorer->has_workers() && !x->_listing; }));
    QCoreApplication::processEvents();
  }

  // Makes `bucket` current and goes to `prefix`, each listed.
  void open_folder(const std::string& bucket, const QString& prefix = {}) {
    x->_on_bucket_selected(QString::fromStdString(bucket));
    settle();
    if (!prefix.isEmpty()) {
      x->_navigate(prefix);
      settle();
    }
  }

  // A new gate, opened at the latest when the test ends.
  Gate& gate() { return gates.emplace_back(); }
  // Callables that wait for the gate, then return nothing, return `value` or
  // throw `error`.
  static auto blocked(const Gate& g) {
    return [f = g.future] { f.wait(); };
  }
  template <typename T> static auto blocked(const Gate& g, T value) {
    return [f = g.future, value] {
      f.wait();
      return value;
    };
  }
  static auto failing(const Gate& g, std::exception_ptr error) {
    return [f = g.future, error] {
      f.wait();
      std::rethrow_exception(error);
    };
  }

  TreeRow row(const QString& key) const { return tree_row(x->tree, key); }
  // An empty key stands for the ".." row.
  void select(const QStringList& keys) { select_rows(x->tree, keys); }
  TransferRow* last_row() const {
    const auto rows = x->transfers->rows();
    return rows.isEmpty() ? nullptr : rows.back();
  }

  DialogRecorder ui;
  std::unique_ptr<ExplorerWidget> explorer;
  std::optional<ExplorerAccess> x;
  std::deque<Gate> gates;
};

} // namespace tamsel::test
