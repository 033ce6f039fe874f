#include "paginate/page_writer.hpp"

#include <memory>
#include <system_error>

#include "platform/background.hpp"

namespace quillet::paginate {
namespace {

// Enough pages to ride out the file system's hiccups, few enough to stay small.
constexpr std::size_t kQueuedPages = 16;
// The thread is woken for several pages at a time, not for each.
constexpr std::size_t kWakeAt = 4;

}  // namespace

PageWriter::PageWriter(platform::FileSystem& files, bool background) : files_(files) {
  if (!background) return;
  try {
    thread_ = platform::StartQuietThread([this] { Serve(); });
  } catch (const std::system_error&) {
    // No thread: the pages are written as they come.
  }
}

PageWriter::~PageWriter() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

void PageWriter::Write(const Page& page) {
  std::unique_ptr<platform::OutputFile> file = files_.Create(page.name);
  if (page.complete) {
    file->WriteNow(page.bytes);
    file->Close();
    return;
  }
  // A page cut short is closed without a word, as an abandoned file is.
  file->Write(page.bytes);
}

void PageWriter::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] {
      return stop_ || queue_.size() >= kWakeAt || (finishing_ && !queue_.empty());
    });
    if (stop_) return;
    while (!stop_ && !queue_.empty()) {
      Page page = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      std::exception_ptr failure;
      try {
        Write(page);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      busy_ = false;
      if (failure) {
        // Nothing after a failed page is written, as nothing after it would have been.
        failure_ = failure;
        queue_.clear();
      }
      // A splitter waiting for room is woken when half the queue is free, not for each page.
      if (failure || queue_.empty() || queue_.size() == kQueuedPages / 2) changed_.notify_all();
    }
  }
}

void PageWriter::RaiseFailure() {
  if (failure_) std::rethrow_exception(failure_);
}

void PageWriter::Put(std::string name, std::string bytes, bool complete) {
  if (!thread_.joinable()) {
    Write(Page{std::move(name), std::move(bytes), complete});
    return;
  }
  std::unique_lock lock(mutex_);
  platform::WaitInSlices(changed_, lock,
                         [this] { return failure_ || queue_.size() < kQueuedPages; });
  RaiseFailure();
  queue_.push_back(Page{std::move(name), std::move(bytes), complete});
  const bool wake = queue_.size() == kWakeAt;
  lock.unlock();
  if (wake) changed_.notify_all();
}

void PageWriter::Finish() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  finishing_ = true;
  changed_.notify_all();
  platform::WaitInSlices(changed_, lock, [this] { return failure_ || (queue_.empty() && !busy_); });
  RaiseFailure();
}

}  // namespace quillet::paginate
