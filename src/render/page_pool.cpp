#include "render/page_pool.hpp"

#include <algorithm>

#include "platform/background.hpp"

namespace quillet::render {

PagePool::PagePool(int workers, std::size_t queued, Draw draw)
    : draw_(std::move(draw)),
      workers_(std::max(1, workers)),
      queued_(std::max<std::size_t>(1, queued)) {}

PagePool::~PagePool() {
  Stop();
}

int PagePool::MachineWorkers() {
  return platform::ProcessorsAvailable();
}

void PagePool::Stop() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    queue_.clear();
    spare_.clear();
  }
  work_.notify_all();
  room_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void PagePool::RaiseFailure() {
  std::exception_ptr failure;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failure = failure_;
  }
  if (!failure) return;
  Stop();
  std::rethrow_exception(failure);
}

void PagePool::Take(const Page& page) {
  Page copy;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return queue_.size() < queued_ || failure_ || closing_; });
    if (failure_ || closing_) {
      lock.unlock();
      RaiseFailure();
      return;
    }
    if (!spare_.empty()) {
      copy = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  copy = page;  // outside the lock, so that the workers go on meanwhile
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(taken_++, std::move(copy));
    // A worker more while pages wait with none free, and the machine has one to spare: as many
    // start as keep up with the pages handed over, not more.
    const bool behind = threads_.empty() || (idle_ == 0 && queue_.size() >= 2);
    if (behind && static_cast<int>(threads_.size()) < workers_) {
      const int worker = static_cast<int>(threads_.size());
      // The workers take no signals: they reach the main thread, which stops the pool.
      threads_.push_back(platform::StartQuietThread([this, worker] { Run(worker); }));
    }
  }
  work_.notify_one();
  RaiseFailure();
}

void PagePool::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  if (failure_) std::rethrow_exception(failure_);
}

void PagePool::Run(int worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return !queue_.empty() || closing_; });
    --idle_;
    if (queue_.empty()) return;  // closing, and nothing left
    std::pair<std::size_t, Page> next = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    room_.notify_one();
    try {
      draw_(worker, next.first, next.second);
    } catch (...) {
      lock.lock();
      if (!failure_) failure_ = std::current_exception();
      closing_ = true;
      queue_.clear();
      lock.unlock();
      work_.notify_all();
      room_.notify_all();
      return;
    }
    lock.lock();
    spare_.push_back(std::move(next.second));
  }
}

}  // namespace quillet::render
