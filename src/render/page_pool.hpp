// Sheet sides drawn beside the thread that reads the stream: a few worker threads take pages
// from a short queue, so that at most a few sides wait in memory whatever the stream's length.
// The first failure on a worker stops the others and is raised on the reading thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "render/page.hpp"

namespace quillet::render {

class PagePool {
 public:
  // Called on worker `worker` (0 .. workers-1) for the index-th page taken (0-based); a worker
  // draws one page at a time, so what it keeps per worker needs no lock.
  using Draw = std::function<void(int worker, std::size_t index, const Page& page)>;

  // Workers start as pages come, up to `workers`; at most `queued` pages wait for one.
  PagePool(int workers, std::size_t queued, Draw draw);
  // Pages still waiting are dropped, and the workers joined once their page is drawn (a
  // page takes milliseconds). Never throws.
  ~PagePool();
  PagePool(const PagePool&) = delete;
  PagePool& operator=(const PagePool&) = delete;

  // Queues a copy of the page, waiting while the queue is full. Throws a worker's failure.
  void Take(const Page& page);
  // Waits until every page taken is drawn and joins the workers. Throws a worker's failure.
  void Finish();
  // How many workers have started: those that drew a page.
  int started() const { return static_cast<int>(threads_.size()); }

  // As many workers as the machine runs threads at once for this process.
  static int MachineWorkers();

 private:
  void Run(int worker);
  void Stop() noexcept;
  void RaiseFailure();

  Draw draw_;
  int workers_;
  std::size_t queued_;
  std::mutex mutex_;
  std::condition_variable work_;  // a page waits, or the pool closes
  std::condition_variable room_;  // the queue has room, or a worker failed
  std::deque<std::pair<std::size_t, Page>> queue_;
  // Pages drawn, kept for their room: a copy into one reuses it, where a fresh copy of a
  // side's glyphs would map new memory for every side.
  std::vector<Page> spare_;
  std::size_t taken_ = 0;
  int idle_ = 0;  // workers waiting for a page
  bool closing_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

}  // namespace quillet::render
