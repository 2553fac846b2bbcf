/*
 * Turns a command line into either one filled options struct with a log level, or an exit code
 * after printing help, the version or an error. build binds CLI11 options to the fields of one
 * Parsed object; parse first refuses some mistakes itself, then lets CLI11 fill those fields, then
 * checks rules that span several options and copies out the struct of the chosen subcommand. Usage
 * mistakes go to the error stream with exit code 2, while requested help and the version go to the
 * output stream with 0. The name table, the CLI11 tree, the usage lines and the final dispatch
 * must agree on the subcommands.
 */
#include "cli/args.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/text.hpp"
#include "core/time_parse.hpp"
#include "core/version.hpp"
#include "fleet/bag_discovery.hpp"
#include "fleet/robot_identity.hpp"

namespace vantrel::cli::args {
namespace {

// "Vantrel 2.9.1": what --version prints.
std::string version_text() { return "Vantrel " + std::string(core::k_version); }

// The storage behind every option: CLI11 keeps references to these fields and writes them while
// parsing. The object must therefore stay where it is and outlive the app built on it. Each
// subcommand has its own struct, so fields of commands that were not chosen simply keep their
// initial values.
struct Parsed {
  Replay replay;
  Compare compare;
  Analyze analyze;
  List list;
  Info info;
  Stats stats;
  Cat cat;
  View view;
  FleetScan fleet_scan;
  FleetReport fleet_report;
  FleetImport fleet_import;
  std::vector<std::string> help_topic;  // `help fleet scan`: {"fleet", "scan"}
  // Set by -q/-v written after the subcommand. All subcommands share this pair, which works
  // because only one of them runs per command line.
  bool quiet = false;
  bool verbose = false;
  // -q/-v written before the subcommand (`vantrel -q list BAG`).
  bool quiet_first = false;
  bool verbose_first = false;
};

// Names accepted at the top level, in the order error messages list them. A subcommand added in
// build but not here is refused before CLI11 sees it; a name here without a subcommand in build
// makes get_subcommand throw outside the try block in parse.
constexpr std::array<const char*, 10> k_subcommands = {
    "replay", "compare", "analyze", "list", "info", "cat", "view", "stats", "fleet", "help"};
// Used only for analyze's --format, which parse checks after CLI11 is done; the other --format
// options carry their own IsMember lists.
constexpr std::array<const char*, 3> k_formats = {"json", "text", "html"};

// The match is exact and case-sensitive, so "List" is not a subcommand.
bool is_subcommand(const std::string& name) {
  return std::find(k_subcommands.begin(), k_subcommands.end(), name) != k_subcommands.end();
}

// "a, b, c".
template <std::size_t N>
std::string joined(const std::array<const char*, N>& names) {
  std::string out;
  // The name is wrapped in std::string because the conditional yields a plain char pointer, and
  // two pointers cannot be added. The separator is skipped while the result is still empty, so
  // k_formats gives "json, text, html".
  for (const char* name : names) out += (out.empty() ? "" : ", ") + std::string(name);
  return out;
}

// Whether `text` is a number above zero; strtod's other forms (inf, nan, hex) are refused.
bool is_positive_number(const std::string& text) {
  // The character filter also refuses leading blanks, which strtod would skip. It still lets
  // through malformed mixes such as "1.5-2", which the end check below catches.
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // For "1.5-2" strtod stops at the '-', so end falls short of the text's end. "1e999" overflows
  // to infinity and fails isfinite; "0" and "-3" fail the comparison with zero.
  return end == text.c_str() + text.size() && v > 0 && std::isfinite(v);
}

// Makes a repeated option a parse error, so that no value is silently dropped in favour of
// another.
void once(CLI::Option* opt) { opt->multi_option_policy(CLI::MultiOptionPolicy::Throw); }

// For fields that always hold text: when the option is absent, the field keeps its initial value.
// The option is returned so callers can chain checks, defaults or required().
CLI::Option* value(CLI::App* app, const std::string& flags, std::string& target,
                   const std::string& value_name, const std::string& help) {
  auto* opt = app->add_option(flags, target, help)->type_name(value_name)->expected(1);
  once(opt);
  return opt;
}

// For fields where absence matters: the optional stays empty unless the option is given, and parse
// relies on that for the rules of fleet scan.
CLI::Option* value(CLI::App* app, const std::string& flags, std::optional<std::string>& target,
                   const std::string& value_name, const std::string& help) {
  auto* opt = app->add_option(flags, target, help)->type_name(value_name)->expected(1);
  once(opt);
  return opt;
}

// A switch expects no value, so its expected maximum is 0. The "--name=value" check in parse
// recognises switches by exactly that number.
CLI::Option* flag(CLI::App* app, const std::string& flags, bool& target, const std::string& help) {
  auto* opt = app->add_flag(flags, target, help);
  once(opt);
  return opt;
}

// Shared by the commands whose --decode means the same thing; cat words its own, because there the
// switch adds a field to the output.
constexpr const char* k_decode_help =
    "Decode message payloads of known types (CDR) for real event contents";
constexpr const char* k_strict_help = "Refuse a damaged recording instead of reading what survives";
// What a bag argument accepts, for the help of the commands whose text does not say it already.
constexpr const char* k_bag_kinds = ".db3, .mcap or .bag file, or bag folder";

// A count of frames: digits only, so "-1" is refused rather than wrapped round to a huge count,
// and a number too large for the count is refused too.
const CLI::Validator k_frame_count_validator(
    [](std::string& text) -> std::string {
      // Built before the test because it quotes the text as the user typed it.
      const std::string wrong =
          "invalid value '" + text + "': expected a whole number of frames (0 = all)";
      // Nine digits cap the count at 999999999, which is below 2^31, so the later conversion to a
      // number cannot overflow a 32-bit field. Length is counted in characters, so ten digits are
      // refused even when they are leading zeros.
      if (text.empty() || text.size() > 9 ||
          text.find_first_not_of("0123456789") != std::string::npos)
        return wrong;
      // CLI11 reads an empty string from a validator as success and anything else as the error
      // message.
      return "";
    },
    "");

// A time option's text must be one of the forms the time parser reads; the error names them.
const CLI::Validator k_time_validator(
    [](std::string& text) -> std::string {
      // The parsed point serves only as a yes or no here; the option stores text, not the point.
      auto point = core::parse_time_point(text);
      return point ? std::string() : point.error().text;
    },
    "");

// Declares the whole command tree and binds it to p without parsing anything. The returned app
// refers to p's fields, so the caller must keep p alive for as long as the app is used.
std::unique_ptr<CLI::App> build(Parsed& p, const std::string& program) {
  auto app = std::make_unique<CLI::App>("Time-travel debugger for robot fleets", program);
  app->set_version_flag("-V,--version", version_text(), "Print version");
  app->set_help_flag("-h,--help", "Print help");
  // Demands exactly one subcommand. After a successful parse, the chosen subcommand can therefore
  // be taken from the front of CLI11's list without testing for an empty one.
  app->require_subcommand(1);
  app->get_formatter()->column_width(32);
  constexpr const char* k_quiet_help = "Log only warnings and errors (on standard error)";
  constexpr const char* k_verbose_help = "Log debug lines too (on standard error)";
  auto* quiet_first = flag(app.get(), "-q,--quiet", p.quiet_first, k_quiet_help);
  // excludes only covers -q and -v given together at this level. A mix such as `vantrel -q list -v
  // BAG` sets fields on two levels and is caught near the end of parse.
  flag(app.get(), "-v,--verbose", p.verbose_first, k_verbose_help)->excludes(quiet_first);

  auto* replay = app->add_subcommand("replay", "Replay a mission from a ROS bag file");
  // A name without dashes makes this a positional argument, and required() turns its absence into
  // a parse error.
  replay
      ->add_option("bag_file", p.replay.bag_file,
                   fmt::format("Path to the bag file ({})", k_bag_kinds))
      ->type_name("BAG_FILE")
      ->required();
  value(replay, "-s,--sensor", p.replay.sensor, "SENSORS",
        "Sensor(s) to filter (comma-separated: lidar,camera,imu,odometry,costmap) If not "
        "specified, shows all sensors");
  value(replay, "--start-time", p.replay.start_time, "TIMESTAMP",
        "Start time (optional): ISO 8601 / RFC 3339 (UTC without a zone), seconds into the "
        "mission (+90, 90.5) or mm:ss")
      ->check(k_time_validator);
  value(replay, "--end-time", p.replay.end_time, "TIMESTAMP",
        "End time (optional), in the same forms as --start-time")
      ->check(k_time_validator);
  value(replay, "-r,--robot", p.replay.robot, "ROBOT_ID",
        "Show only events at this robot (default: all)");
  // TakeAll collects every occurrence, unlike the options that go through once: `--topic /a
  // --topic /b` yields both patterns, in that order.
  replay
      ->add_option("--topic", p.replay.topics,
                   "Show only these topics: an exact name or a glob such as '/robot1/*' "
                   "(repeatable); with --sensor, a message shows when it matches either")
      ->type_name("PATTERN")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  flag(replay, "--detect-gaps", p.replay.detect_gaps,
       "Detect reality gaps and mark each finding on the timeline (f/F: next/previous finding)");
  flag(replay, "--json", p.replay.json, "Output as JSON (for AI-agent integration)");
  value(replay, "--export-camera", p.replay.export_camera, "OUTPUT_FILE",
        "Export camera frames to standalone HTML file");
  // The validator sees the raw text before CLI11 converts it to a number, which is why it can
  // still refuse a minus sign.
  once(replay
           ->add_option("--max-frames", p.replay.max_frames,
                        "Camera frames per camera in the exported page, evenly spread (0 = all)")
           ->type_name("N")
           ->expected(1)
           ->check(k_frame_count_validator));
  flag(replay, "--stats-dashboard", p.replay.stats_dashboard,
       "Launch stats dashboard in a separate terminal window");
  flag(replay, "--decode", p.replay.decode, k_decode_help);
  flag(replay, "--strict", p.replay.strict, k_strict_help);

  auto* compare = app->add_subcommand("compare", "Compare two missions side-by-side");
  compare->add_option("bag_file_1", p.compare.bag_file_1, "First bag file")
      ->type_name("BAG_FILE_1")
      ->required();
  compare->add_option("bag_file_2", p.compare.bag_file_2, "Second bag file")
      ->type_name("BAG_FILE_2")
      ->required();
  // default_str only sets the text shown in the help; the value used when --format is absent is
  // the field's own initial value, so the two must be kept equal. The empty description keeps
  // CLI11 from adding the allowed set to the help, where the text already names it.
  value(compare, "--format", p.compare.format, "FORMAT", "Output format: text, json or html")
      ->default_str("text")
      ->check(CLI::IsMember({"text", "json", "html"}).description(""));
  value(compare, "--output", p.compare.output, "OUTPUT_FILE", "Save the comparison to file");
  flag(compare, "--detect-gaps", p.compare.detect_gaps,
       "Detect reality gaps in both missions and match the findings");
  flag(compare, "--decode", p.compare.decode, k_decode_help);
  value(compare, "--match-namespace", p.compare.match_namespace, "NS_A[:NS_B]",
        "Match topics under NS_A in the first bag with those under NS_B (default: none) in the "
        "second, e.g. /robot1 or /robot1:/robot2");
  value(compare, "--align", p.compare.align, "topic:NAME",
        "Start both missions at the first message of this topic instead of their own first "
        "message")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            // rfind with position 0 is a prefix test, and the length must exceed the six
            // characters of "topic:". So "topic:" alone is refused and "topic:/odom" passes.
            if (v.rfind("topic:", 0) == 0 && v.size() > 6) return "";
            return "expected topic:NAME, e.g. topic:/odom";
          },
          ""));
  // The filters for both missions, then each side's own.
  const auto side_options = [&](args::Compare::Side& side, const std::string& suffix,
                                const std::string& which) {
    // The suffix is appended to the long name, so "-a" gives --robot-a, --start-time-a and
    // --end-time-a. The bound fields belong to p, not to this lambda, so the references CLI11
    // keeps stay valid after the call.
    value(compare, "--robot" + suffix, side.robot, "ROBOT_ID",
          "Compare only the topics of this robot" + which);
    value(compare, "--start-time" + suffix, side.start_time, "TIMESTAMP",
          "Compare only messages from this time on" + which +
              ", in the forms of replay's "
              "--start-time, offsets from each mission's first message")
        ->check(k_time_validator);
    value(compare, "--end-time" + suffix, side.end_time, "TIMESTAMP",
          "Compare only messages up to this time" + which)
        ->check(k_time_validator);
  };
  // The three calls fill separate structs; nothing here merges the shared filter with those of one
  // side.
  side_options(p.compare.both, "", " (both missions)");
  side_options(p.compare.side_a, "-a", " in the first mission");
  side_options(p.compare.side_b, "-b", " in the second mission");

  auto* cat = app->add_subcommand(
      "cat", "Print a mission's messages as JSON Lines (or text), one per message, for scripts");
  cat->add_option("bag_file", p.cat.bag_file, fmt::format("Path to the bag ({})", k_bag_kinds))
      ->type_name("BAG_FILE")
      ->required();
  // take_all() is the short form of the TakeAll policy used for replay's --topic: repeats
  // accumulate.
  cat->add_option("-t,--topic", p.cat.topics,
                  "Only topics matching this name or glob (e.g. /robot1/*); repeatable")
      ->type_name("PATTERN")
      ->expected(1)
      ->take_all();
  value(cat, "-s,--sensor", p.cat.sensor, "SENSORS",
        "Only these sensor kinds (lidar, camera, imu, odometry, costmap; comma-separated); with "
        "--topic, a message passes if it matches either");
  value(cat, "-r,--robot", p.cat.robot, "ROBOT_ID", "Only the topics of this robot");
  value(cat, "--start-time", p.cat.start_time, "TIMESTAMP",
        "Only messages from this time on, in the forms of replay's --start-time")
      ->check(k_time_validator);
  value(cat, "--end-time", p.cat.end_time, "TIMESTAMP", "Only messages up to this time")
      ->check(k_time_validator);
  flag(cat, "--decode", p.cat.decode, "Add each message's decoded fields as \"data\"");
  flag(cat, "--bytes", p.cat.bytes, "With --decode, give byte arrays in full, not their length");
  value(cat, "--format", p.cat.format, "FORMAT", "Output format: json (JSON Lines) or text")
      ->default_str("json")
      ->check(CLI::IsMember({"json", "text"}).description(""));
  flag(cat, "--strict", p.cat.strict, k_strict_help);

  auto* view = app->add_subcommand(
      "view", "Write the mission as one web page with a time cursor across every panel");
  view->add_option("bag_file", p.view.bag_file, fmt::format("Path to the bag ({})", k_bag_kinds))
      ->type_name("BAG_FILE")
      ->required();
  value(view, "-o,--output", p.view.output, "OUTPUT_FILE",
        "Where to write the page (default: <bag name>.html in the current folder)");
  flag(view, "--detect-gaps", p.view.detect_gaps,
       "Detect reality gaps and mark each finding on the timeline");
  // TOPIC:FIELD is only the placeholder shown in the help. The text gets no validator, so it is
  // stored as typed.
  view->add_option("--plot", p.view.plots,
                   "Also plot this numeric field, e.g. /robot1/odom:twist.twist.linear.x "
                   "(repeatable)")
      ->type_name("TOPIC:FIELD")
      ->expected(1)
      ->take_all();
  view->add_option("-t,--topic", p.view.topics,
                   "Only topics matching this name or glob (e.g. /robot1/*); repeatable")
      ->type_name("PATTERN")
      ->expected(1)
      ->take_all();
  value(view, "-r,--robot", p.view.robot, "ROBOT_ID", "Only the topics of this robot");
  value(view, "--start-time", p.view.start_time, "TIMESTAMP",
        "Show the mission from this time on, in the forms of replay's --start-time")
      ->check(k_time_validator);
  value(view, "--end-time", p.view.end_time, "TIMESTAMP", "Show the mission up to this time")
      ->check(k_time_validator);
  once(view->add_option("--max-frames", p.view.max_frames,
                        "Camera frames per camera on the page, evenly spread (0 = all)")
           ->type_name("N")
           ->expected(1)
           ->check(k_frame_count_validator));
  flag(view, "--open", p.view.open, "Open the page in the default browser once written");
  flag(view, "--strict", p.view.strict, k_strict_help);

  auto* analyze = app->add_subcommand("analyze", "Analyze a mission for statistics and anomalies");
  analyze->add_option("bag_file", p.analyze.bag_file, "Bag file to analyze")
      ->type_name("BAG_FILE")
      ->required();
  flag(analyze, "--detect-gaps", p.analyze.detect_gaps, "Detect reality gaps (sim-to-real issues)");
  // No IsMember check here: parse compares the value with k_formats once CLI11 has finished, and
  // words the error itself.
  value(analyze, "--format", p.analyze.format, "FORMAT", "Output format: json, text, or html")
      ->default_str("text");
  value(analyze, "--output", p.analyze.output, "OUTPUT_FILE", "Save results to file");
  flag(analyze, "--detail", p.analyze.detail, "Show detailed findings (not just summary)");
  flag(analyze, "--json", p.analyze.json,
       "Output as JSON (for AI-agent integration) [DEPRECATED: use --format json]");
  flag(analyze, "--decode", p.analyze.decode, k_decode_help);
  flag(analyze, "--strict", p.analyze.strict, k_strict_help);
  // The default in the help is formatted from the constant, so the help follows when the constant
  // changes.
  once(analyze
           ->add_option("--wheel-radius", p.analyze.wheel_radius,
                        "Wheel radius in metres, for wheel speeds from wheel joint velocities "
                        "(--detect-gaps --decode)")
           ->type_name("METERS")
           ->expected(1)
           ->check(CLI::Validator(
               [](std::string& text) -> std::string {
                 // Tested as text, before the conversion to a number, so forms such as "inf" or
                 // "0x1" are refused here with this message.
                 if (is_positive_number(text)) return "";
                 return "invalid value '" + text + "': expected a positive number of metres";
               },
               ""))
           ->default_str(fmt::format("{}", series::k_default_wheel_radius_m)));

  auto* list = app->add_subcommand("list", "List available topics in a bag file");
  list->add_option("bag_file", p.list.bag_file, "Bag file to inspect")
      ->type_name("BAG_FILE")
      ->required();
  flag(list, "--json", p.list.json, "Output as JSON (for AI-agent integration)");
  flag(list, "--decode", p.list.decode, k_decode_help);
  flag(list, "--strict", p.list.strict, k_strict_help);

  auto* info =
      app->add_subcommand("info", "Show a bag's files, time span, message counts and topics");
  info->add_option("bag_file", p.info.bag_file, fmt::format("Bag to inspect ({})", k_bag_kinds))
      ->type_name("BAG_FILE")
      ->required();
  flag(info, "--json", p.info.json, "Output as JSON (for AI-agent integration)");
  flag(info, "--strict", p.info.strict, k_strict_help);

  auto* stats = app->add_subcommand(
      "stats", "Show a bag's statistics full-screen: rates per topic and robot (q quits)");
  stats->add_option("bag_file", p.stats.bag_file, fmt::format("Bag to inspect ({})", k_bag_kinds))
      ->type_name("BAG_FILE")
      ->required();
  flag(stats, "--detect-gaps", p.stats.detect_gaps,
       "Also show the reality gap summary (decodes the bag)");

  auto* fleet =
      app->add_subcommand("fleet", "Scan many missions into a fleet index and report on the fleet");
  // As at the top level, exactly one nested command is demanded, and parse reads it from the front
  // of fleet's list.
  fleet->require_subcommand(1);
  auto* scan = fleet->add_subcommand(
      "scan", "Find every bag under the paths and record its gap analysis in a fleet index");
  // Not marked required, because --from-list can replace the paths. parse enforces that exactly
  // one of the two sources is given.
  scan->add_option("paths", p.fleet_scan.paths, "Bag files, bag folders and folders of bags")
      ->type_name("PATH");
  value(scan, "--index", p.fleet_scan.index, "FILE", "The fleet index (SQLite) to fill");
  value(scan, "--jsonl", p.fleet_scan.jsonl, "FILE",
        "Write one JSON object per analysed mission to FILE ('-': standard output)");
  // Zero is outside the range, so a given --jobs always means at least one mission at a time.
  once(scan->add_option("-j,--jobs", p.fleet_scan.jobs,
                        "Missions analysed at once (default: the CPUs this process may use)")
           ->type_name("N")
           ->expected(1)
           ->check(CLI::Range(1u, 1024u).description("")));
  flag(scan, "--force", p.fleet_scan.force, "Analyse missions the index already holds too");
  flag(scan, "--prune", p.fleet_scan.prune,
       "Remove from --index the missions under the paths whose bag is gone");
  // Here zero is inside the range on purpose: it is the documented way to switch the limit off.
  once(scan->add_option("--timeout", p.fleet_scan.timeout_s,
                        "Stop a mission's analysis after this many seconds and record it as failed "
                        "(default 3600; 0: never)")
           ->type_name("SECONDS")
           ->expected(1)
           ->check(CLI::Range(0u, 10'000'000u).description("")));
  value(scan, "--shard", p.fleet_scan.shard, "I/N",
        "Take only the I-th of N slices of the sorted mission list (0 <= I < N)")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            // Parsed only to validate: the field keeps the "I/N" text, and a failure passes on the
            // parser's own message.
            auto shard = fleet::parse_shard(v);
            return shard ? "" : shard.error().text;
          },
          ""));
  value(scan, "--robot-from", p.fleet_scan.robot_from, "RULE",
        "How a mission's robot is named: namespace (its topics' namespaces) or path:REGEX (the "
        "first group matched in its path); a vantrel-robot file in its folder or above wins")
      ->default_str("namespace")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            // The same pattern as --shard: a malformed rule fails at the command line, with the
            // rule parser's own error text.
            auto rule = fleet::parse_robot_rule(v);
            return rule ? "" : rule.error().text;
          },
          ""));
  flag(scan, "--list", p.fleet_scan.list,
       "Print the missions the scan would analyse (after --shard, without those --index holds), "
       "one path a line, and scan nothing");
  value(scan, "--from-list", p.fleet_scan.from_list, "FILE",
        "Scan exactly the bags FILE lists, one path a line (as --list prints them)");
  // The empty group hides this switch from the help. It still matters in parse, where it lifts the
  // demand for --index or --jsonl.
  flag(scan, "--worker", p.fleet_scan.worker, "")->group("");
  auto* report = fleet->add_subcommand(
      "report", "Report the findings of a fleet index by robot, check and day");
  // Required here, whereas fleet scan leaves --index optional because it can write JSON Lines
  // instead.
  value(report, "--index", p.fleet_report.index, "FILE", "The fleet index to read")->required();
  value(report, "--since", p.fleet_report.since, "DATE",
        "Only missions starting at or after DATE (YYYY-MM-DD, UTC, or an RFC 3339 time)");
  value(report, "--until", p.fleet_report.until, "DATE",
        "Only missions starting before DATE (a day: up to its end, UTC; or an RFC 3339 time)");
  value(report, "--robot", p.fleet_report.robot, "ROBOT_ID", "Only this robot");
  value(report, "--check", p.fleet_report.check, "CHECK",
        "Only the findings of this check (clock_drift, ...)");
  // ignore_case accepts "HIGH", and CLI11 then replaces the input with the spelling from the list,
  // so the field receives "high".
  value(report, "--min-severity", p.fleet_report.min_severity, "SEVERITY",
        "Only findings this severe or worse: low, medium, high or critical")
      ->check(
          CLI::IsMember({"low", "medium", "high", "critical"}, CLI::ignore_case).description(""));
  value(report, "--path", p.fleet_report.path, "GLOB",
        "Only missions whose path matches GLOB ('*' also matches '/': '*/amr-07/*')");
  flag(report, "--by-day", p.fleet_report.by_day,
       "List each day's findings by robot and check (text; weekly totals otherwise)");
  value(report, "--format", p.fleet_report.format, "FORMAT", "Output format: text, json or html")
      ->default_str("text")
      ->check(CLI::IsMember({"text", "json", "html"}).description(""));
  value(report, "--output", p.fleet_report.output, "OUTPUT_FILE", "Save the report to file");
  auto* import = fleet->add_subcommand(
      "import", "Record the JSON Lines files of sharded scans in a fleet index");
  import->add_option("parts", p.fleet_import.parts, "JSON Lines files written by fleet scan")
      ->type_name("PART")
      ->required();
  value(import, "--index", p.fleet_import.index, "FILE", "The fleet index to fill")->required();

  auto* help =
      app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  // Zero to two words cover `help`, `help fleet` and `help fleet scan`; a third word is a parse
  // error.
  help->add_option("subcommand", p.help_topic,
                   "The subcommand whose help to print, e.g. analyze or fleet scan")
      ->type_name("COMMAND")
      ->expected(0, 2);

  // With an empty filter, get_subcommands returns every declared subcommand; without an argument
  // it returns only the parsed ones. This loop must stay after the last add_subcommand, or later
  // commands miss the shared flags.
  std::vector<CLI::App*> subs = app->get_subcommands({});
  for (CLI::App* sub : fleet->get_subcommands({})) subs.push_back(sub);
  for (CLI::App* sub : subs) {
    // fleet gets no -q/-v of its own, since its nested commands, appended to the list above, each
    // carry them. help has no use for a log level.
    if (sub != help && sub != fleet) {
      auto* quiet = flag(sub, "-q,--quiet", p.quiet, k_quiet_help);
      flag(sub, "-v,--verbose", p.verbose, k_verbose_help)->excludes(quiet);
    }
    sub->set_help_flag("-h,--help", "Print help");
    sub->get_formatter()->column_width(32);
  }
  return app;
}

// Expects the forms named_subcommand returns, nested commands as two words such as "fleet scan".
// Any other text, including the empty string and "help", gets the general line at the end, so a
// new subcommand needs its own entry.
std::string usage_line(const std::string& program, const std::string& sub) {
  if (sub == "replay") return program + " replay [OPTIONS] <BAG_FILE>";
  if (sub == "compare") return program + " compare [OPTIONS] <BAG_FILE_1> <BAG_FILE_2>";
  if (sub == "analyze") return program + " analyze [OPTIONS] <BAG_FILE>";
  if (sub == "list") return program + " list [OPTIONS] <BAG_FILE>";
  if (sub == "info") return program + " info [OPTIONS] <BAG_FILE>";
  if (sub == "cat") return program + " cat [OPTIONS] <BAG_FILE>";
  if (sub == "view") return program + " view [OPTIONS] <BAG_FILE>";
  if (sub == "stats") return program + " stats [OPTIONS] <BAG_FILE>";
  if (sub == "fleet scan") return program + " fleet scan [OPTIONS] <PATH>...";
  if (sub == "fleet report") return program + " fleet report [OPTIONS] --index <FILE>";
  if (sub == "fleet import") return program + " fleet import [OPTIONS] --index <FILE> <PART>...";
  if (sub == "fleet") return program + " fleet <COMMAND>";
  return program + " <COMMAND>";
}

// Only prints; the caller must still return the exit code.
void usage_error(std::ostream& err, const std::string& message, const std::string& program,
                 const std::string& sub) {
  err << "error: " << message << "\n\nUsage: " << usage_line(program, sub)
      << "\n\nFor more information, try '--help'.\n";
}

// The subcommand the user named, for the usage line of an error.
std::string named_subcommand(const std::vector<std::string>& argv) {
  // Starts at 1 to skip the program's name. It reads the raw arguments, not CLI11's state, so it
  // also works before parsing and after a failed parse.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "replay" || a == "compare" || a == "analyze" || a == "list" || a == "info" ||
        a == "cat" || a == "view" || a == "stats") {
      return a;
    }
    if (a == "fleet") {
      // Only the word directly after fleet counts: `fleet scan` gives "fleet scan", but `fleet
      // --index scan` gives "fleet".
      if (i + 1 < argv.size() &&
          (argv[i + 1] == "scan" || argv[i + 1] == "report" || argv[i + 1] == "import")) {
        return a + " " + argv[i + 1];
      }
      return a;
    }
    // Options and empty arguments are passed over, and the first other word ends the search. `help
    // list` therefore stops at "help" and yields the general usage line, not the one for list.
    if (!a.empty() && a[0] != '-') break;
  }
  return "";
}

}  // namespace

// argv includes the program's name at index 0. The order of the checks matters: each later step
// relies on the earlier ones having returned on bad input.
std::variant<Cli, Exit> parse(const std::vector<std::string>& argv, std::ostream& out,
                              std::ostream& err) {
  std::string program = "vantrel";
  if (!argv.empty()) {
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    // Only the last path component is used, so "/usr/bin/vantrel" prints as "vantrel". A path
    // ending in a slash has an empty filename and leaves the default.
    if (!name.empty()) program = name;
  }
  // Declared before app so that it is destroyed after it; the app holds references into p.
  Parsed p;
  auto app = build(p, program);

  // Calling with no arguments is a usage mistake, so the help goes to the error stream with code
  // 2, unlike a requested --help.
  if (argv.size() <= 1) {
    err << app->help();
    return Exit{2};
  }
  for (std::size_t i = 1; i < argv.size(); ++i) {
    // Runs before any check that quotes an argument in its message; this message itself leaves the
    // offending text out.
    if (!core::is_valid_utf8(argv[i])) {
      usage_error(err, "invalid UTF-8 was detected in one or more arguments", program,
                  named_subcommand(argv));
      return Exit{2};
    }
  }

  // The top level takes no values, so its first argument that is no option names the subcommand.
  std::size_t sub_at = 0;
  // Index 0 is the program's name, so sub_at == 0 can stand for "no subcommand found". In that
  // case CLI11 decides, as for `vantrel --version`.
  for (std::size_t i = 1; i < argv.size() && argv[i] != "--"; ++i) {
    if (!argv[i].empty() && argv[i][0] != '-') {
      sub_at = i;
      break;
    }
  }
  if (sub_at != 0 && !is_subcommand(argv[sub_at])) {
    usage_error(err,
                "'" + argv[sub_at] + "' is not a " + program + " subcommand (the subcommands are " +
                    joined(k_subcommands) + ")",
                program, "");
    return Exit{2};
  }
  // CLI11 would read "--json=yes" as the switch set; a switch given a value is a mistake.
  if (sub_at != 0) {
    // get_subcommand throws for an unknown name; the check above has already returned for those.
    CLI::App* sub = app->get_subcommand(argv[sub_at]);
    // Moves on to the nested command so that its switches are looked up in the right place. If the
    // word after fleet is not a nested command, the lookup stays on fleet and CLI11 reports the
    // word.
    if (sub->get_name() == "fleet" && sub_at + 1 < argv.size()) {
      for (CLI::App* nested : sub->get_subcommands({})) {
        if (nested->get_name() == argv[sub_at + 1]) sub = nested;
      }
    }
    for (std::size_t i = sub_at + 1; i < argv.size() && argv[i] != "--"; ++i) {
      const std::string& a = argv[i];
      const std::size_t equals = a.find('=');
      // Only long options written with '=' are of interest, which also skips the nested command's
      // name and positional arguments.
      if (a.rfind("--", 0) != 0 || equals == std::string::npos) continue;
      const CLI::Option* opt = sub->get_option_no_throw(a.substr(0, equals));
      // Unknown options are left for CLI11 to report, and options that take a value pass:
      // --format=json has a maximum of 1, while --json=yes has 0 and is refused.
      if (opt == nullptr || opt->get_expected_max() != 0) continue;
      usage_error(err,
                  "unexpected value '" + a.substr(equals + 1) + "' for '" + a.substr(0, equals) +
                      "': it is a switch and takes no value",
                  program, named_subcommand(argv));
      return Exit{2};
    }
  }

  // CLI11 takes the arguments in reverse order.
  std::vector<std::string> rest(argv.rbegin(), argv.rend() - 1);
  // CLI11 reports help and version requests by exceptions that derive from ParseError. They must
  // be caught first, or --help would end as an error with code 2.
  try {
    app->parse(rest);
  } catch (const CLI::CallForHelp&) {
    // The chosen subcommand's help, its usage line starting with the program's name.
    out << app->help();
    return Exit{0};
  } catch (const CLI::CallForVersion&) {
    out << version_text() << "\n";
    return Exit{0};
  } catch (const CLI::ParseError& e) {
    usage_error(err, e.what(), program, named_subcommand(argv));
    return Exit{2};
  }

  // Without an argument, get_subcommands lists what was parsed. The name is a reference into the
  // app and stays valid as long as the app lives.
  CLI::App* chosen = app->get_subcommands().front();
  const std::string& name = chosen->get_name();
  if (name == "help") {
    // Copied before clear(), so the words do not depend on what resetting the app does to its
    // options.
    const std::vector<std::string> topic = p.help_topic;
    app->clear();  // forget the chosen `help`, so the help printed is the program's
    if (topic.empty()) {
      out << app->help();
      return Exit{0};
    }
    // Checked again because CLI11 accepts any word here. It also keeps get_subcommand below from
    // throwing.
    if (!is_subcommand(topic[0])) {
      usage_error(err,
                  "'" + topic[0] + "' is not a " + program + " subcommand (the subcommands are " +
                      joined(k_subcommands) + ")",
                  program, "");
      return Exit{2};
    }
    CLI::App* sub = app->get_subcommand(topic[0]);
    if (topic.size() == 1) {
      // The program's name is passed as the prefix of the usage line, which then reads "vantrel
      // list" and not just "list".
      out << sub->help(program);
      return Exit{0};
    }
    std::string nested_names;
    // One pass serves both outcomes: it returns on a match, and otherwise has gathered the names
    // for the error. `help fleet scn` lists scan, report and import, while `help list x` leaves
    // the list empty and says there are none.
    for (CLI::App* nested : sub->get_subcommands({})) {
      if (nested->get_name() == topic[1]) {
        out << nested->help(program + " " + topic[0]);
        return Exit{0};
      }
      nested_names += (nested_names.empty() ? "" : ", ") + nested->get_name();
    }
    usage_error(
        err,
        "'" + topic[0] + " " + topic[1] + "' is not a " + program + " subcommand" +
            (nested_names.empty() ? " (" + topic[0] + " has none under it)"
                                  : " (the " + topic[0] + " subcommands are " + nested_names + ")"),
        program, "");
    return Exit{2};
  }
  // Completes the --format option that build leaves unchecked; the comparison is case-sensitive.
  if (name == "analyze" &&
      std::find(k_formats.begin(), k_formats.end(), p.analyze.format) == k_formats.end()) {
    usage_error(err,
                "invalid value '" + p.analyze.format + "' for '--format <FORMAT>': expected " +
                    joined(k_formats),
                program, name);
    return Exit{2};
  }
  // The flags count the same before and after the subcommand, so `vantrel -q list BAG` equals
  // `vantrel list -q BAG`.
  const bool quiet = p.quiet || p.quiet_first;
  const bool verbose = p.verbose || p.verbose_first;
  // Reached when the two flags sit on different sides of the subcommand, which excludes cannot
  // see.
  if (quiet && verbose) {
    usage_error(err, "-q/--quiet and -v/--verbose cannot be given together", program, name);
    return Exit{2};
  }
  const Verbosity verbosity = quiet     ? Verbosity::Quiet
                              : verbose ? Verbosity::Verbose
                                        : Verbosity::Default;
  // Each return copies the chosen struct, because p ends with this function.
  if (name == "replay") return Cli{p.replay, verbosity};
  if (name == "compare") return Cli{p.compare, verbosity};
  if (name == "analyze") return Cli{p.analyze, verbosity};
  if (name == "info") return Cli{p.info, verbosity};
  if (name == "stats") return Cli{p.stats, verbosity};
  if (name == "cat") return Cli{p.cat, verbosity};
  if (name == "view") return Cli{p.view, verbosity};
  if (name == "fleet") {
    // Safe to take the front, since fleet requires exactly one nested command.
    const std::string& nested = chosen->get_subcommands().front()->get_name();
    if (nested == "scan") {
      // True when both sources are missing or both are given. With no paths and no list both sides
      // are true; with paths and a list both are false; with exactly one source they differ and
      // the scan goes on.
      if (p.fleet_scan.paths.empty() == !p.fleet_scan.from_list) {
        usage_error(err,
                    p.fleet_scan.from_list
                        ? "fleet scan takes PATH... or --from-list FILE, not both"
                        : "fleet scan needs PATH... or --from-list FILE",
                    program, "fleet scan");
        return Exit{2};
      }
      // A scan must leave its results somewhere, except with --list, which only prints paths, or
      // with --worker.
      if (!p.fleet_scan.index && !p.fleet_scan.jsonl && !p.fleet_scan.worker &&
          !p.fleet_scan.list) {
        usage_error(err, "fleet scan needs --index FILE, --jsonl FILE, or both", program,
                    "fleet scan");
        return Exit{2};
      }
      // `--jsonl FILE --prune` passes the check above but has no index to remove missions from, so
      // it stops here.
      if (p.fleet_scan.prune && !p.fleet_scan.index) {
        usage_error(err, "fleet scan --prune needs --index FILE", program, "fleet scan");
        return Exit{2};
      }
      return Cli{p.fleet_scan, verbosity};
    }
    if (nested == "report") return Cli{p.fleet_report, verbosity};
    // Only import is left at this point; a further nested command needs its own line above, or it
    // would be returned as an import.
    return Cli{p.fleet_import, verbosity};
  }
  // Only list remains: help has returned earlier and the other names have their own lines. A new
  // subcommand without such a line would come back as a List.
  return Cli{p.list, verbosity};
}

}  // namespace vantrel::cli::args
