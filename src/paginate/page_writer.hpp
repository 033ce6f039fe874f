// The page files written beside the page splitter: finished pages wait in a small queue for two
// threads that each take the next, create, write and close it, as the splitter would have itself
// (creating files is most of a job's time, and the system does part of two creations at once).
// A failure stops the writing: what was queued after the page is dropped, and the failure of the
// earliest page that failed is the one the splitter hears of, at its next page or at Finish().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/file_system.hpp"

namespace quillet::paginate {

class PageWriter {
 public:
  // background: on threads of their own (when they can be started); otherwise each page is
  // written when it is handed over.
  PageWriter(platform::FileSystem& files, bool background);
  // Drops the pages still queued and waits for the pages being written.
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Hands over the bytes of a page file. Waits while the queue is full; raises the failure of
  // a page handed over before. A page that is not complete was being written when the splitter
  // failed: it is written as far as it got, and only its creation can fail.
  void Put(std::string name, std::string bytes, bool complete = true);
  // Waits until every page handed over is written; raises the first failure.
  void Finish();

 private:
  struct Page {
    std::string name, bytes;
    bool complete;
    std::uint64_t order;  // pages handed over before it
  };
  void Write(const Page& page);
  void Serve();
  void RaiseFailure();

  platform::FileSystem& files_;
  platform::FileSystem::ManyCreations manyCreations_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Page> queue_;
  int busy_ = 0;  // pages taken from the queue and being written
  bool stop_ = false;
  bool finishing_ = false;  // the last page has been handed over
  std::uint64_t handedOver_ = 0;
  std::exception_ptr failure_;
  std::uint64_t failedOrder_ = 0;  // the order of the page whose failure is failure_
  std::vector<std::thread> threads_;
};

}  // namespace quillet::paginate
