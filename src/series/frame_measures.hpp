#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bag/decode.hpp"
#include "bag/image_stats.hpp"

namespace vantrel::series {

// Measures camera frames (see measure_image) on worker threads while the bag is being read.
// Frames are handed over in recording order and numbered; each measure lands in its frame's
// slot, so the results are the same whatever the number of workers. Few frames wait at a time:
// handing one over blocks while the queue is full, which bounds the memory to a handful of frames.
class FrameMeasures {
 public:
  // 0 workers means one per core; with 1 each frame is measured at once on the calling thread.
  explicit FrameMeasures(unsigned workers);
  FrameMeasures(const FrameMeasures&) = delete;
  FrameMeasures& operator=(const FrameMeasures&) = delete;
  ~FrameMeasures();

  // Hands over one decoded frame with the payload its views point into (`compressed`: a
  // CompressedImage) and returns its slot.
  std::uint32_t add(bag::decode::MessageValue frame, std::vector<std::uint8_t> payload,
                    bool compressed);
  // Waits for every frame handed over and gives the measure of each slot.
  std::vector<std::optional<bag::image_stats::ImageStats>> finish();

 private:
  struct Job {
    std::uint32_t slot;
    bag::decode::MessageValue frame;
    std::vector<std::uint8_t> payload;
    bool compressed;
  };
  void work();

  std::mutex mutex_;
  std::condition_variable has_job_, has_room_, all_done_;
  std::deque<Job> queue_;
  std::vector<std::optional<bag::image_stats::ImageStats>> results_;
  std::size_t capacity_ = 0;
  std::size_t queued_bytes_ = 0;  // payload bytes of the frames waiting
  std::size_t busy_ = 0;          // jobs taken by a worker and not finished
  bool draining_ = false;         // finish() waits: every frame left is taken, batch or not
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace vantrel::series
