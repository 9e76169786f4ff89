// The fork handlers' tables (platform/fork_locks.*): a lock or reset listed
// twice is held or run once, and a table that runs out of room is a failure
// the process keeps, since the module must then refuse to load. Each test
// lists its entries in a forked child, so the tables of this process stay as
// the library's static initialisers left them.
#include "platform/fork_locks.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "support/forked_child.hpp"

namespace kestrand {
namespace {

std::atomic<int> resets_run{0};
void count_reset() noexcept { resets_run.fetch_add(1); }

TEST(ForkLocks, ALockOrResetListedTwiceIsHeldAndRunOnce) {
  static std::mutex lock;
  testing::ChildOutcome child = testing::run_in_child(3, [](uint8_t* out) {
    out[0] = hold_across_fork(lock, ForkOrder::sources) && hold_across_fork(lock, ForkOrder::sources) &&
             reset_in_child(count_reset) && reset_in_child(count_reset);
    // A lock taken twice at the fork would hang the fork (the deadline ends
    // it); a reset listed twice would count 2.
    testing::ChildOutcome grandchild = testing::run_in_child(1, [](uint8_t* in_grandchild) {
      in_grandchild[0] = static_cast<uint8_t>(resets_run.load());
      return true;
    });
    out[1] = grandchild.failure.empty() ? grandchild.bytes[0] : 0xFF;
    out[2] = static_cast<bool>(fork_registration_failure());
    return true;
  });
  ASSERT_EQ(child.failure, "");
  EXPECT_EQ(child.bytes[0], 1) << "listing an entry again failed";
  EXPECT_EQ(child.bytes[1], 1) << "the grandchild's fork failed (0xFF) or ran the reset other than once";
  EXPECT_EQ(child.bytes[2], 0) << "listing an entry again was taken for a failure";
}

// More entries than either table should ever need.
constexpr size_t kMany = 64;

std::array<std::atomic<int>, kMany> marks{};
template <size_t N>
void mark() noexcept {
  marks[N].store(1);
}
template <size_t... N>
constexpr std::array<ChildReset, sizeof...(N)> distinct_resets(std::index_sequence<N...>) {
  return {mark<N>...};
}

// Lists entries until one finds no room: out[0] 1 if one did, out[1] 1 if the
// failure was none before it, out[2] 1 if it is "table full" after it and
// every later entry is refused too.
template <class List>
bool fill_table(uint8_t* out, List&& list) {
  size_t first_refused = kMany;
  for (size_t i = 0; i < kMany && first_refused == kMany; ++i) {
    if (!list(i)) {
      first_refused = i;
    } else if (fork_registration_failure()) {
      out[1] = 0;
      return true;
    }
  }
  out[0] = first_refused < kMany;
  out[1] = 1;
  bool later_refused = true;
  for (size_t i = first_refused + 1; i < kMany; ++i) {
    later_refused = later_refused && !list(i);
  }
  ForkRegistrationFailure failure = fork_registration_failure();
  out[2] = failure.table_full && failure.atfork_error == 0 && later_refused;
  return true;
}

TEST(ForkLocks, AFullTableIsAFailureTheProcessKeeps) {
  struct Case {
    const char* table;
    bool (*fill)(uint8_t*);
  };
  const Case cases[] = {
      {"locks",
       [](uint8_t* out) {
         static std::array<std::mutex, kMany> locks;
         return fill_table(out, [](size_t i) { return hold_across_fork(locks[i], ForkOrder::generators); });
       }},
      {"resets",
       [](uint8_t* out) {
         static constexpr std::array<ChildReset, kMany> resets = distinct_resets(std::make_index_sequence<kMany>());
         return fill_table(out, [](size_t i) { return reset_in_child(resets[i]); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    testing::ChildOutcome child = testing::run_in_child(3, c.fill);
    ASSERT_EQ(child.failure, "");
    EXPECT_EQ(child.bytes[0], 1) << "no entry was refused";
    EXPECT_EQ(child.bytes[1], 1) << "a failure was reported before the table was full";
    EXPECT_EQ(child.bytes[2], 1) << "the failure is not kept as 'table full'";
  }
}

}  // namespace
}  // namespace kestrand
