#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>
#include <vector>

#include "analyzers/mission_data.hpp"

namespace vantrel::testing {

// One name table for the samples tests make before their mission: `name_id("cpu")` is the same id
// wherever it is asked for, and a mission given `test_names()` shows it as "cpu".
inline analyzers::NameTable& test_names() {
  static analyzers::NameTable names;
  return names;
}
inline analyzers::NameId name_id(std::string_view name) { return test_names().id(name); }

// `n` values: `first` at the start, `last` at the end, `middle` in between.
inline std::vector<float> series(std::size_t n, float first, float middle, float last) {
  std::vector<float> out(n, middle);
  out.front() = first;
  out.back() = last;
  return out;
}

// Frames 0, 1, ... of camera "front" (in `test_names()`), one every `step` seconds from `start`,
// with the given sharpness values; NaN leaves a frame without one.
inline std::vector<analyzers::CameraFrameSample> sharpness_frames(
    const std::vector<float>& sharpness, float start = 0.0f, float step = 1.0f) {
  std::vector<analyzers::CameraFrameSample> out;
  for (std::size_t i = 0; i < sharpness.size(); ++i) {
    analyzers::CameraFrameSample f;
    f.camera_id = name_id("front");
    f.frame_index = i;
    f.timestamp = start + step * static_cast<float>(i);
    if (!std::isnan(sharpness[i])) f.sharpness = sharpness[i];
    out.push_back(f);
  }
  return out;
}

}  // namespace vantrel::testing
