/*
 * Sends records from named spdlog loggers to one shared sink that formats each line itself. A
 * registry behind a mutex holds the loggers, the current level and the sink. Loggers are created
 * on first request and kept by target; a later change of sink or level is pushed into the existing
 * ones, and new ones copy the current settings, so a logger may be requested before or after the
 * output is installed.
 */
#include "core/logging.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "core/text.hpp"
#include "core/time.hpp"

namespace vantrel::core::logging {
namespace {

// Writes the line shape itself, so the time is always UTC and the level is right-aligned.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LineSink(std::FILE* file, std::ostream* stream, bool colour)
      : file_(file), stream_(stream), colour_(colour) {}

 protected:
  // base_sink calls this with its mutex held, so lines from different threads do not mix.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(msg.time.time_since_epoch()).count();
    const std::string time = format_log_time(UtcTime{ns});
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    // Messages carry paths and names from the command line and the bag: no raw control bytes.
    const std::string text =
        escape_for_terminal(std::string_view(msg.payload.data(), msg.payload.size()));
    std::string line;
    // The colour codes are separate from the level argument, so the width of 5 counts only the
    // visible text and INFO still gets one leading space.
    if (colour_) {
      line = fmt::format("\x1b[2m{}\x1b[0m {}{:>5}\x1b[0m \x1b[2m{}:\x1b[0m {}\n", time,
                         level_colour(msg.level), level_text(msg.level), target, text);
    } else {
      line = fmt::format("{} {:>5} {}: {}\n", time, level_text(msg.level), target, text);
    }
    if (file_ != nullptr) {
      std::fwrite(line.data(), 1, line.size(), file_);
      // Flushing here covers every record, including those below the loggers' own flush level.
      std::fflush(file_);
    } else {
      *stream_ << line;
    }
  }
  void flush_() override {
    if (file_ != nullptr) std::fflush(file_);
  }

 private:
  static std::string_view level_text(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
        return "TRACE";
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO";
      case spdlog::level::warn:
        return "WARN";
      // Critical records also end up here and are shown as ERROR.
      default:
        return "ERROR";
    }
  }
  static std::string_view level_colour(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
        return "\x1b[35m";
      case spdlog::level::debug:
        return "\x1b[34m";
      case spdlog::level::info:
        return "\x1b[32m";
      case spdlog::level::warn:
        return "\x1b[33m";
      default:
        return "\x1b[31m";
    }
  }

  // The file wins when it is set; otherwise the stream is dereferenced and must not be null.
  // Neither is owned, so both must outlive the sink.
  std::FILE* file_;
  std::ostream* stream_;
  bool colour_;
};

// The mutex guards all the other fields. Entries are not removed from the map, which keeps the
// references handed out by logger() valid, and std::less<> lets a string_view be looked up without
// building a string.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<LineSink> sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  bool installed = false;
  spdlog::level::level_enum level = spdlog::level::info;
};

Registry& registry() {
  // Built on first use, so a logger can be requested even during static initialisation.
  static Registry r;
  return r;
}

// Existing loggers have their sink lists replaced in place. Logging calls read those lists without
// the registry's mutex, so switch outputs before other threads start to log.
void set_sink(std::shared_ptr<LineSink> sink) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.sink = std::move(sink);
  for (auto& [name, lg] : r.loggers) {
    lg->sinks().clear();
    lg->sinks().push_back(r.sink);
  }
}

spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    default:
      return spdlog::level::err;
  }
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
  std::string lower(text);
  // Only ASCII letters are folded, independent of the locale. Spaces are not trimmed, so " info"
  // gives no level.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "error") return Level::Error;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

void set_level(Level level) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.level = spdlog_level(level);
  for (auto& [name, lg] : r.loggers) lg->set_level(r.level);
}

void install(Level level) {
  {
    // This scope releases the mutex before set_level and set_sink lock it again; std::mutex is not
    // recursive, so holding it across those calls would deadlock.
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // install_for_test does not set this flag, so install can still follow it.
    if (r.installed) {
      std::fputs("Unable to install global subscriber\n", stderr);
      std::abort();
    }
    r.installed = true;
  }
  const char* no_colour = std::getenv("NO_COLOR");
  const bool colour =
      (no_colour == nullptr || no_colour[0] == '\0') && ::isatty(STDERR_FILENO) == 1;
  set_level(level);
  set_sink(std::make_shared<LineSink>(stderr, nullptr, colour));
}

void install_for_test(std::ostream& out) {
  set_sink(std::make_shared<LineSink>(nullptr, &out, false));
}

spdlog::logger& logger(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.loggers.find(target);
  if (it == r.loggers.end()) {
    auto lg = std::make_shared<spdlog::logger>(std::string(target));
    // With no sink yet, the logger starts with an empty list, and set_sink fills it later.
    if (r.sink) lg->sinks().push_back(r.sink);
    lg->set_level(r.level);
    lg->flush_on(spdlog::level::info);
    it = r.loggers.emplace(std::string(target), std::move(lg)).first;
  }
  return *it->second;
}

}  // namespace vantrel::core::logging
