// The decisions over a version listing: a folder as it was at a moment, the
// delete markers that bring keys back, and the plan that restores a folder.
#include "s3/versions.h"

#include <gtest/gtest.h>

namespace tamsel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using Kind = RestoreChange::Kind;

const Clock::time_point T0 = Clock::from_time_t(1'700'000'000);

ObjectVersion version(const std::string& key, const std::string& id, int minute, bool latest,
                      bool marker = false) {
  ObjectVersion v;
  v.key = key;
  v.version_id = id;
  v.is_latest = latest;
  v.is_delete_marker = marker;
  v.size = marker ? 0 : minute;
  v.last_modified = T0 + std::chrono::minutes(minute);
  return v;
}

// A listing as the service gives it: by key, each key's newest first.
// - a.txt: written at 0, 10, 20; deleted at 30.
// - b.txt: written at 5, overwritten at 25.
// - c.txt: written at 15 only.
// - d.txt: written at 0, deleted at 8, written again at 40.
// - e.txt: written at 0, never changed.
// - f.txt: written at 0, deleted at 2.
const std::vector<ObjectVersion> LISTING = {
    version("a.txt", "a4", 30, true, true), version("a.txt", "a3", 20, false),
    version("a.txt", "a2", 10, false),      version("a.txt", "a1", 0, false),
    version("b.txt", "b2", 25, true),       version("b.txt", "b1", 5, false),
    version("c.txt", "c1", 15, true),       version("d.txt", "d3", 40, true),
    version("d.txt", "d2", 8, false, true), version("d.txt", "d1", 0, false),
    version("e.txt", "e1", 0, true),        version("f.txt", "f2", 2, false, true),
    version("f.txt", "f1", 0, false),
};

std::vector<std::string> ids(const std::vector<ObjectVersion>& versions) {
  std::vector<std::string> out;
  for (const auto& v : versions)
    out.push_back(v.version_id);
  return out;
}

TEST(Versions, AsOfGivesEachKeysLatestVersionThen) {
  struct Case {
    int minute;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {-1, {}},                       // before anything
      {0, {"a1", "d1", "e1", "f1"}},  // the moment of a write counts
      {9, {"a1", "b1", "e1"}},        // d and f deleted by then
      {22, {"a3", "b1", "c1", "e1"}}, //
      {30, {"b2", "c1", "e1"}},       // a's delete marker
      {60, {"b2", "c1", "d3", "e1"}}, // as now
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minute);
    EXPECT_EQ(ids(versions_as_of(LISTING, T0 + std::chrono::minutes(c.minute))), c.expected);
  }
  // Two entries of one key in the same instant: the listing's newest wins.
  const std::vector<ObjectVersion> same_second = {version("k", "new", 1, true),
                                                  version("k", "old", 1, false)};
  EXPECT_EQ(ids(versions_as_of(same_second, T0 + 1min)), std::vector<std::string>{"new"});
}

TEST(Versions, LatestDeleteMarkersAreThoseOfDeletedKeys) {
  EXPECT_EQ(latest_delete_markers(LISTING), (std::vector<VersionRef>{{"a.txt", "a4"}}));
}

TEST(Versions, RestorePlanCopiesBackAndListsLaterKeys) {
  const RestorePlan plan = plan_restore(LISTING, T0 + 12min);
  // a: a2 then, deleted now; b: b1 then, b2 now; d: deleted then, exists
  // now; c: created later; e: unchanged; f: deleted then and now.
  EXPECT_EQ(ids(plan.restores), (std::vector<std::string>{"a2", "b1"}));
  EXPECT_EQ(ids(plan.later), (std::vector<std::string>{"c1", "d3"}));
  EXPECT_EQ(plan.unchanged, 1u);

  const auto kinds = [](const std::vector<RestoreChange>& changes) {
    std::vector<std::pair<Kind, std::string>> out;
    for (const auto& c : changes)
      out.emplace_back(c.kind, c.key);
    return out;
  };
  using Pairs = std::vector<std::pair<Kind, std::string>>;
  EXPECT_EQ(kinds(plan.changes(false)), (Pairs{{Kind::restore, "a.txt"},
                                               {Kind::restore, "b.txt"},
                                               {Kind::keep, "c.txt"},
                                               {Kind::keep, "d.txt"}}));
  EXPECT_EQ(kinds(plan.changes(true)), (Pairs{{Kind::restore, "a.txt"},
                                              {Kind::restore, "b.txt"},
                                              {Kind::delete_key, "c.txt"},
                                              {Kind::delete_key, "d.txt"}}));
  EXPECT_EQ(plan.changes(false)[1].last_modified, T0 + 5min);

  // A moment after the last change leaves nothing to do.
  const RestorePlan now = plan_restore(LISTING, T0 + 1h);
  EXPECT_TRUE(now.restores.empty());
  EXPECT_TRUE(now.later.empty());
  EXPECT_EQ(now.unchanged, 4u);
}

// The keys whose version "null" a write would replace: restores, and the keys
// created later when they are deleted; copying "null" itself back loses
// nothing, nor does a key whose only "null" entry is a delete marker.
TEST(Versions, RestorePlanNamesTheKeysHoldingANullVersion) {
  const std::vector<ObjectVersion> listing = {
      version("current.txt", "null", 20, true),      version("current.txt", "c1", 5, false),
      version("older.txt", "o2", 20, true),          version("older.txt", "null", 7, false),
      version("older.txt", "o1", 5, false),          version("itself.txt", "i2", 20, true),
      version("itself.txt", "null", 5, false),       version("later.txt", "null", 20, true),
      version("marker.txt", "null", 20, true, true), version("marker.txt", "m1", 5, false),
      version("plain.txt", "p2", 20, true),          version("plain.txt", "p1", 5, false),
  };
  const RestorePlan plan = plan_restore(listing, T0 + 6min);
  EXPECT_EQ(ids(plan.restores),
            (std::vector<std::string>{"c1", "null", "m1", "o1", "p1"})); // itself, marker, older
  EXPECT_EQ(plan.holding_null, (std::vector<std::string>{"current.txt", "later.txt", "older.txt"}));
  EXPECT_EQ(plan.replacing_null(false), (std::vector<std::string>{"current.txt", "older.txt"}));
  EXPECT_EQ(plan.replacing_null(true),
            (std::vector<std::string>{"current.txt", "later.txt", "older.txt"}));
}

} // namespace
} // namespace tamsel
