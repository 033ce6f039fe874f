#include "printer/page_reader.hpp"

#include <system_error>
#include <utility>

#include "platform/background.hpp"
#include "platform/errors.hpp"
#include "platform/files/page_files.hpp"

namespace quillet::printer {
namespace {

// A few dozen sheet sides of pages: enough to keep the composer fed through the reader's
// pauses (a page is read about as fast as it is composed), few open files.
constexpr std::size_t kPagesAhead = 32;
// The thread is woken to read several pages at a time, not one each time one is taken.
constexpr std::size_t kRefillAt = 16;

}  // namespace

PageReader::PageReader(platform::FileSystem& files, Order order, std::function<void()> whileWaiting)
    : files_(files), order_(std::move(order)), whileWaiting_(std::move(whileWaiting)) {
  try {
    thread_ = platform::StartQuietThread([this] { Serve(); });
  } catch (const std::system_error&) {
    // No thread: each page is opened when it is asked for.
  }
}

PageReader::~PageReader() {
  Stop();
}

void PageReader::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
  queue_.clear();
  done_.clear();
}

void PageReader::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.size() >= kPagesAhead) {
      changed_.wait(lock, [this] { return stop_ || queue_.size() <= kRefillAt; });
    }
    if (stop_) return;
    std::vector<std::unique_ptr<platform::InputFile>> done = std::move(done_);
    done_.clear();
    lock.unlock();
    done.clear();
    Ahead ahead{order_(), nullptr, nullptr};
    if (ahead.page > 0) {
      try {
        ahead.file = files_.OpenRegular(platform::PageFileName(ahead.page));
        try {
          ahead.file->Peek();
        } catch (const TrappedError&) {
          // The composer's own first read meets the failure where it always has.
        }
      } catch (...) {
        ahead.failure = std::current_exception();
      }
    }
    lock.lock();
    if (ahead.page <= 0 || ahead.failure) ended_ = true;
    if (ahead.page > 0) queue_.push_back(std::move(ahead));
    changed_.notify_all();
    if (ended_) return;
  }
}

void PageReader::Done(std::unique_ptr<platform::InputFile> file) {
  if (!thread_.joinable()) return;
  std::lock_guard lock(mutex_);
  // A reader that has ended closes nothing more: the file is closed here, as it goes.
  if (!ended_) done_.push_back(std::move(file));
}

std::unique_ptr<platform::InputFile> PageReader::Open(int page) {
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    platform::WaitInSlices(
        changed_, lock, [this] { return ended_ || !queue_.empty(); }, whileWaiting_);
    if (!queue_.empty() && queue_.front().page == page) {
      Ahead ahead = std::move(queue_.front());
      queue_.pop_front();
      const bool refill = queue_.size() == kRefillAt;
      lock.unlock();
      if (refill) changed_.notify_all();
      if (ahead.failure) std::rethrow_exception(ahead.failure);
      return std::move(ahead.file);
    }
    // Out of the expected order: from here on the pages are opened as they are asked for.
    lock.unlock();
    Stop();
  }
  return files_.OpenRegular(platform::PageFileName(page));
}

}  // namespace quillet::printer
