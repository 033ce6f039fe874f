#include "paginate/page_writer.hpp"

#include <memory>
#include <system_error>

#include "platform/background.hpp"
#include "platform/errors.hpp"

namespace quillet::paginate {
namespace {

// Enough pages to ride out the file system's hiccups, few enough to stay small.
constexpr std::size_t kQueuedPages = 16;
// The threads are woken for several pages at a time, not for each.
constexpr std::size_t kWakeAt = 4;
// Two creations at once gain about a third; more only wait on each other for the folder.
constexpr int kWriterThreads = 2;

}  // namespace

PageWriter::PageWriter(platform::FileSystem& files, bool background)
    : files_(files), manyCreations_(files) {
  if (!background) return;
  for (int i = 0; i < kWriterThreads; ++i) {
    try {
      threads_.push_back(platform::StartQuietThread([this] { Serve(); }));
    } catch (const std::system_error&) {
      // Fewer threads, or none: then the pages are written as they come.
      break;
    }
  }
}

PageWriter::~PageWriter() {
  if (threads_.empty()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void PageWriter::Write(const Page& page) {
  std::unique_ptr<platform::OutputFile> file;
  try {
    file = files_.Create(page.name);
  } catch (const TrappedError& e) {
    // The page file's name alone does not say where the run was writing.
    throw TrappedError(e.number(), "page files are written in the current folder, " +
                                       files_.CanonicalPath(".") + ": " + e.detail());
  }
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
      ++busy_;
      lock.unlock();
      std::exception_ptr failure;
      try {
        Write(page);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      --busy_;
      if (failure) {
        // Nothing queued after a failed page is written, as nothing after it would have been;
        // the page before it that another thread is writing may fail too, and then its failure
        // is the one met.
        if (!failure_ || page.order < failedOrder_) {
          failure_ = failure;
          failedOrder_ = page.order;
        }
        queue_.clear();
      }
      // A splitter waiting for room is woken when half the queue is free, not for each page.
      if (failure_ || queue_.empty() || queue_.size() == kQueuedPages / 2) changed_.notify_all();
    }
  }
}

void PageWriter::RaiseFailure() {
  if (failure_) std::rethrow_exception(failure_);
}

void PageWriter::Put(std::string name, std::string bytes, bool complete) {
  if (threads_.empty()) {
    Write(Page{std::move(name), std::move(bytes), complete, handedOver_++});
    return;
  }
  std::unique_lock lock(mutex_);
  // A failure is raised once the pages being written are done: an earlier one may fail too.
  platform::WaitInSlices(changed_, lock,
                         [this] { return failure_ ? busy_ == 0 : queue_.size() < kQueuedPages; });
  RaiseFailure();
  queue_.push_back(Page{std::move(name), std::move(bytes), complete, handedOver_++});
  const bool wake = queue_.size() == kWakeAt;
  lock.unlock();
  if (wake) changed_.notify_all();
}

void PageWriter::Finish() {
  if (threads_.empty()) return;
  std::unique_lock lock(mutex_);
  finishing_ = true;
  changed_.notify_all();
  // A failure is raised once every page taken has been written: an earlier page may fail too.
  platform::WaitInSlices(changed_, lock, [this] { return queue_.empty() && busy_ == 0; });
  RaiseFailure();
}

}  // namespace quillet::paginate
