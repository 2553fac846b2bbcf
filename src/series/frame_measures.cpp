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

}  // namespace

FrameMeasures::FrameMeasures(unsigned workers) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  if (workers <= 1) return;
  // Two frames a worker keep every worker busy while the reader decodes the next one.
  capacity_ = 2 * static_cast<std::size_t>(workers);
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
  has_room_.wait(lock, [&] { return queue_.size() < capacity_; });
  queue_.push_back(Job{slot, std::move(frame), std::move(payload), compressed});
  lock.unlock();
  has_job_.notify_one();
  return slot;
}

std::vector<std::optional<bag::image_stats::ImageStats>> FrameMeasures::finish() {
  std::unique_lock lock(mutex_);
  all_done_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  return std::move(results_);
}

void FrameMeasures::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    has_job_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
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
}

}  // namespace vantrel::series
