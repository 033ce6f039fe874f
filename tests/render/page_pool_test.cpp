// The workers that draw pages: every page drawn once, at most a few waiting, a worker's failure
// raised on the thread that hands the pages over, and a pool given up while it draws.
#include "render/page_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "platform/errors.hpp"

namespace quillet::render {
namespace {

using namespace std::chrono_literals;

Page Numbered(int n) {
  Page p;
  p.number = n;
  p.glyphs.resize(static_cast<std::size_t>(n % 7) * 100);
  return p;
}

TEST(PagePool, EveryPageIsDrawnOnceAsItWasTaken) {
  std::mutex m;
  std::set<std::size_t> seen;
  bool wrong = false;
  std::set<int> workers;
  PagePool pool(4, 4, [&](int worker, std::size_t index, const Page& page) {
    std::lock_guard<std::mutex> lock(m);
    wrong |= !seen.insert(index).second || page.number != static_cast<int>(index) + 1 ||
             page.glyphs.size() != static_cast<std::size_t>(page.number % 7) * 100;
    workers.insert(worker);
  });
  for (int n = 1; n <= 500; ++n) pool.Take(Numbered(n));
  pool.Finish();
  EXPECT_FALSE(wrong);
  EXPECT_EQ(seen.size(), 500u);
  EXPECT_LE(pool.started(), 4);
  for (int w : workers) EXPECT_LT(w, 4);
}

// One worker held on its page: two more wait, and the next Take waits for room.
TEST(PagePool, AtMostTheQueuedPagesWaitBesideThoseBeingDrawn) {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> drawn = 0;
  PagePool pool(1, 2, [&](int, std::size_t, const Page&) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
    ++drawn;
  });
  for (int n = 1; n <= 3; ++n) pool.Take(Numbered(n));
  std::future<void> fourth = std::async(std::launch::async, [&] { pool.Take(Numbered(4)); });
  EXPECT_EQ(fourth.wait_for(200ms), std::future_status::timeout);
  {
    std::lock_guard<std::mutex> lock(m);
    open = true;
  }
  cv.notify_all();
  EXPECT_EQ(fourth.wait_for(5s), std::future_status::ready);
  fourth.get();
  pool.Finish();
  EXPECT_EQ(drawn, 4);
}

TEST(PagePool, AWorkersFailureIsRaisedWithItsNumber) {
  PagePool pool(3, 3, [](int, std::size_t index, const Page&) {
    if (index == 5) throw TrappedError(err::kDiskFull, "the scratch file");
  });
  int number = 0;
  try {
    for (int n = 1; n <= 200; ++n) pool.Take(Numbered(n));
    pool.Finish();
  } catch (const TrappedError& e) {
    number = e.number();
  }
  EXPECT_EQ(number, err::kDiskFull);
  // Raised once more by a later Finish, never lost.
  EXPECT_THROW(pool.Finish(), TrappedError);
}

// Given up with pages waiting (a signal, a failure above): the waiting pages are dropped and
// the workers joined once their page is drawn.
TEST(PagePool, APoolGivenUpWhileDrawingEndsAtOnce) {
  std::atomic<int> drawn = 0;
  const auto start = std::chrono::steady_clock::now();
  {
    PagePool pool(2, 8, [&](int, std::size_t, const Page&) {
      std::this_thread::sleep_for(50ms);
      ++drawn;
    });
    for (int n = 1; n <= 10; ++n) pool.Take(Numbered(n));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_LE(drawn, 4);
}

}  // namespace
}  // namespace quillet::render
