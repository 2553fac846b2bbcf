/*
 * Writes a recording's topics, plots and camera frames to a page and, when asked, opens it with
 * the desktop's opener. run_view_command turns the options into view options, refuses an output
 * that is the recording itself, then reads the data, writes the page and commits it, returning the
 * first error it meets. describe_message goes to the reader as a callback and trims the JSON of
 * long messages through shorten_arrays. Opening the page comes last, and its failure is only
 * logged.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/output_file.hpp"
#include "core/version.hpp"
#include "report/message_json.hpp"
#include "report/view_page.hpp"
#include "series/view_source.hpp"

extern char** environ;

namespace vantrel::cli {
namespace {

spdlog::logger& log() { return core::logging::logger("vantrel::cli"); }

#ifdef __APPLE__
constexpr const char* k_opener = "open";
#else
constexpr const char* k_opener = "xdg-open";
#endif

// A sample longer than this has its long arrays cut, so that a scan or an image cannot make
// the message panel (and the page) heavy.
constexpr std::size_t k_max_sample_bytes = 8192;
constexpr std::size_t k_shortened_array_values = 16;

// Cuts every array longer than `keep` values to its first `keep`; says whether it cut any.
bool shorten_arrays(nlohmann::ordered_json& j, std::size_t keep) {
  // The outer array is cut before its children are visited, so dropped values cost no further
  // work. With keep 16, an array of 1000 arrays of 50 values becomes 16 arrays of 16.
  bool cut = false;
  if (j.is_array() && j.size() > keep) {
    j.erase(j.begin() + static_cast<std::ptrdiff_t>(keep), j.end());
    cut = true;
  }
  if (j.is_structured()) {
    // The recursive call stands left of ||, so it runs even after an earlier child was cut; the
    // other way round, later siblings would stay whole.
    for (auto& child : j) cut = shorten_arrays(child, keep) || cut;
  }
  return cut;
}

// The message panel's text of a message: the "data" of `vantrel cat --decode`.
series::ViewMessage describe_message(const bag::decode::MessageValue& message) {
  series::ViewMessage out;
  auto json = report::decoded_message_json(message, false);
  out.json = core::write_json(json, core::JsonLayout::Compact, core::JsonFloats::F64);
  // The size is tested first, so shorter messages are never changed. Only arrays shrink: a message
  // made long by a string alone keeps its text and gets no note.
  if (out.json.size() > k_max_sample_bytes && shorten_arrays(json, k_shortened_array_values)) {
    out.json = core::write_json(json, core::JsonLayout::Compact, core::JsonFloats::F64);
    out.problem = "Arrays longer than " + std::to_string(k_shortened_array_values) +
                  " values are cut to their first " + std::to_string(k_shortened_array_values) +
                  " here; `vantrel cat --decode` gives them whole.";
  }
  return out;
}

// Opens `path` with the desktop's opener, without a shell: the path is one argument whatever it
// holds.
void open_in_browser(const std::string& path) {
  std::vector<char*> argv{const_cast<char*>(k_opener), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns its error number directly, so strerror gets that and not errno.
  if (const int e = posix_spawnp(&pid, k_opener, nullptr, nullptr, argv.data(), environ); e != 0) {
    log().warn("Could not run {} to open the page: {}", k_opener, std::strerror(e));
    return;
  }
  int status = 0;
  // Waiting reaps the child and holds the command until the opener exits. Death by a signal is
  // logged like a non-zero exit.
  if (waitpid(pid, &status, 0) == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    log().warn("{} could not open {}", k_opener, path);
  }
}

}  // namespace

core::Status run_view_command(const args::View& options) {
  series::ViewOptions view;
  for (const auto& text : options.plots) {
    auto plot = series::parse_plot_request(text);
    if (!plot) return plot.error();
    view.plots.push_back(std::move(plot.value()));
  }
  view.topics = options.topics;
  view.robot = options.robot;
  view.start_time = options.start_time;
  view.end_time = options.end_time;
  view.detect_gaps = options.detect_gaps;
  view.strict = options.strict;
  view.max_frames_per_camera = options.max_frames;
  view.describe_message = describe_message;
  const std::string output = options.output.value_or(report::default_view_page_name(options.bag_file));
  // The page must never take the recording's place.
  std::error_code same_error;
  // Compares the files, not the path texts, so a link to the recording is caught too. An output
  // that does not exist yet gives false, and the work goes on.
  if (std::filesystem::equivalent(output, options.bag_file, same_error)) {
    return core::Error{"refusing to write the page over the recording " + options.bag_file, 2};
  }

  log().info("Reading: {}", options.bag_file);
  auto data = series::read_view_data(options.bag_file, view);
  if (!data) return data.error();
  // Opened only once the read has succeeded, so a failed read leaves the output untouched.
  auto file = core::OutputFile::open(output);
  if (!file) return file.error();
  if (auto s = report::write_view_page(data.value(), std::string(core::k_version), file.value());
      !s) {
    return s;
  }
  const std::uint64_t bytes = file.value().size();
  if (auto s = file.value().commit(); !s) return s;
  const auto& d = data.value();
  std::cout << "✅ Mission page written to: " << output << " (" << d.lanes.size()
            << (d.lanes.size() == 1 ? " topic, " : " topics, ") << d.plots.size()
            << (d.plots.size() == 1 ? " plot, " : " plots, ") << d.frames.size() << " of "
            << d.frames_in_bag << " frames, ";
  if (options.detect_gaps) {
    std::cout << d.findings.size() << (d.findings.size() == 1 ? " finding, " : " findings, ");
  }
  std::cout << core::format_fixed(static_cast<double>(bytes) / 1e6, 1) << " MB)\n"
            << "📖 Open in browser: " << k_opener << " " << shell_quoted(output) << "\n"
            << std::flush;
  if (options.open) open_in_browser(output);
  return core::ok();
}

}  // namespace vantrel::cli
