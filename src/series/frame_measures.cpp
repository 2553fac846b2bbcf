#include "series/frame_measures.hpp"

#include <algorithm>
#include <utility>

#include "series/image_measure.hpp"

namespace vantrel::series {
namespace {

std::optional<bag::image_stats::ImageStats> measure_safely(const bag::decode::MessageValue& frame,
                                                           bool compressed) {
  try {
    return measure_image(frame, compressed);
  } catch (...) {  // out of memory: the frame goes unmeasured, as an unreadable one does
    return std::nullopt;
  }
}

// Frames wait in batches: a worker is woken when this many are queued (or at the end), not for
// every frame, since each wake-up is a system call and a switch of threads.
constexpr std::size_t k_batch = 16;
// However many frames wait, their payloads stay under this (one frame always fits).
constexpr std::size_t k_max_queued_bytes = 64u << 20;

}  // namespace

FrameMeasures::FrameMeasures(unsigned workers) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  if (workers <= 1) return;
  // Two batches a worker keep every worker busy while the reader decodes the next frames.
  capacity_ = 2 * k_batch * static_cast<std::size_t>(workers);
  try {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
  } catch (...) {  // no more threads: the ones started do the work, or the caller alone
  }
}

FrameMeasures::~FrameMeasures() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  has_job_.notify_all();
  for (std::thread& t : workers_) t.join();
}

std::uint32_t FrameMeasures::add(bag::decode::MessageValue frame, std::vector<std::uint8_t> payload,
                                 bool compressed) {
  std::unique_lock lock(mutex_);
  const auto slot = static_cast<std::uint32_t>(results_.size());
  results_.emplace_back();
  if (workers_.empty()) {
    lock.unlock();
    auto measured = measure_safely(frame, compressed);
    lock.lock();
    results_[slot] = measured;
    return slot;
  }
  has_room_.wait(lock, [&] {
    return queue_.empty() || (queue_.size() < capacity_ && queued_bytes_ < k_max_queued_bytes);
  });
  queued_bytes_ += payload.size();
  queue_.push_back(Job{slot, std::move(frame), std::move(payload), compressed});
  const bool wake = queue_.size() % k_batch == 0;
  lock.unlock();
  if (wake) has_job_.notify_one();
  return slot;
}

std::vector<std::optional<bag::image_stats::ImageStats>> FrameMeasures::finish() {
  std::unique_lock lock(mutex_);
  draining_ = true;  // the last frames make no whole batch
  has_job_.notify_all();
  all_done_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  return std::move(results_);
}

void FrameMeasures::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A worker that sleeps waits for a batch (or the end); once awake it takes frames until none
    // is left.
    has_job_.wait(lock, [&] {
      return stopping_ || queue_.size() >= k_batch || (draining_ && !queue_.empty());
    });
    while (!stopping_ && !queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= job.payload.size();
      ++busy_;
      lock.unlock();
      has_room_.notify_one();
      auto measured = measure_safely(job.frame, job.compressed);
      const std::uint32_t slot = job.slot;
      job = {};  // release the pixels outside the lock
      lock.lock();
      results_[slot] = measured;
      --busy_;
      if (queue_.empty() && busy_ == 0) all_done_.notify_all();
    }
    if (stopping_) return;
  }
}

}  // namespace vantrel::series
