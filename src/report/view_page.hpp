#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/output_file.hpp"
#include "core/result.hpp"
#include "series/view_source.hpp"

namespace vantrel::report {

// The file `vantrel view BAG` writes when not told where: "<bag name>.html" in the current folder,
// the name being a bag file's stem or a bag folder's own name ("mission" when there is none).
std::string default_view_page_name(std::string_view bag);

// The mission page's data as its script reads it (everything but the camera frames): the clock,
// the lanes with their density strips, longest gaps and message samples, the cameras, and the
// findings with their severity, subject topic and evidence. Message samples are embedded as the
// JSON `vantrel cat --decode` prints for them.
nlohmann::ordered_json view_page_data(const series::ViewData& data);

// Writes the mission page of `data` to `out`: one self-contained HTML file in the one look of
// vantrel's pages, with the timeline, the cursor and its controls, camera panels, plot panels
// drawn with the vendored uPlot, the message panel and the findings. The frames are written one
// by one after the rest, so the page's memory is that of `data`. `version` goes in the header.
// Fails with the operating system's error text when a write fails; never commits `out`.
core::Status write_view_page(const series::ViewData& data, const std::string& version,
                             core::OutputFile& out);

}  // namespace vantrel::report
