#include "cli/args.hpp"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>

#include "core/text.hpp"

namespace vantrel::cli::args {
namespace {

const std::string k_version_text = "Vantrel " + std::string(k_version);

struct Parsed {
  Replay replay;
  Compare compare;
  Analyze analyze;
  List list;
  Info info;
  std::string help_topic;
};

void once(CLI::Option* opt) { opt->multi_option_policy(CLI::MultiOptionPolicy::Throw); }

CLI::Option* value(CLI::App* app, const std::string& flags, std::string& target,
                   const std::string& value_name, const std::string& help) {
  auto* opt = app->add_option(flags, target, help)->type_name(value_name)->expected(1);
  once(opt);
  return opt;
}

CLI::Option* value(CLI::App* app, const std::string& flags, std::optional<std::string>& target,
                   const std::string& value_name, const std::string& help) {
  auto* opt = app->add_option(flags, target, help)->type_name(value_name)->expected(1);
  once(opt);
  return opt;
}

CLI::Option* flag(CLI::App* app, const std::string& flags, bool& target, const std::string& help) {
  auto* opt = app->add_flag(flags, target, help);
  once(opt);
  return opt;
}

constexpr const char* k_decode_help =
    "Decode message payloads of known types (CDR) for real event contents";

std::unique_ptr<CLI::App> build(Parsed& p, const std::string& program) {
  auto app = std::make_unique<CLI::App>("Time-travel debugger for robot fleets", program);
  app->set_version_flag("-V,--version", k_version_text, "Print version");
  app->set_help_flag("-h,--help", "Print help");
  app->require_subcommand(1);
  app->get_formatter()->column_width(32);

  auto* replay = app->add_subcommand("replay", "Replay a mission from a ROS bag file");
  replay->add_option("bag_file", p.replay.bag_file, "Path to the bag file (.bag or .db3)")
      ->type_name("BAG_FILE")
      ->required();
  value(replay, "-s,--sensor", p.replay.sensor, "SENSORS",
        "Sensor(s) to filter (comma-separated: lidar,camera,imu) If not specified, shows all "
        "sensors");
  value(replay, "--start-time", p.replay.start_time, "TIMESTAMP",
        "Start time (optional, ISO 8601 format)");
  value(replay, "--end-time", p.replay.end_time, "TIMESTAMP",
        "End time (optional, ISO 8601 format)");
  value(replay, "-r,--robot", p.replay.robot, "ROBOT_ID",
        "Show only events at this robot (default: all)");
  flag(replay, "--json", p.replay.json, "Output as JSON (for AI-agent integration)");
  value(replay, "--export-camera", p.replay.export_camera, "OUTPUT_FILE",
        "Export camera frames to standalone HTML file");
  flag(replay, "--stats-dashboard", p.replay.stats_dashboard,
       "Launch stats dashboard in a separate terminal window");
  flag(replay, "--decode", p.replay.decode, k_decode_help);

  auto* compare = app->add_subcommand("compare", "Compare two missions side-by-side");
  compare->add_option("bag_file_1", p.compare.bag_file_1, "First bag file")
      ->type_name("BAG_FILE_1")
      ->required();
  compare->add_option("bag_file_2", p.compare.bag_file_2, "Second bag file")
      ->type_name("BAG_FILE_2")
      ->required();

  auto* analyze = app->add_subcommand("analyze", "Analyze a mission for statistics and anomalies");
  analyze->add_option("bag_file", p.analyze.bag_file, "Bag file to analyze")
      ->type_name("BAG_FILE")
      ->required();
  flag(analyze, "--detect-gaps", p.analyze.detect_gaps, "Detect reality gaps (sim-to-real issues)");
  value(analyze, "--format", p.analyze.format, "FORMAT", "Output format: json, text, or html")
      ->default_str("text");
  value(analyze, "--output", p.analyze.output, "OUTPUT_FILE", "Save results to file");
  flag(analyze, "--detail", p.analyze.detail, "Show detailed findings (not just summary)");
  flag(analyze, "--json", p.analyze.json,
       "Output as JSON (for AI-agent integration) [DEPRECATED: use --format json]");
  flag(analyze, "--decode", p.analyze.decode, k_decode_help);
  once(analyze
           ->add_option("--wheel-radius", p.analyze.wheel_radius,
                        "Wheel radius in metres, for wheel speeds from wheel joint velocities "
                        "(--detect-gaps --decode)")
           ->type_name("METERS")
           ->expected(1)
           ->check(CLI::Validator(CLI::PositiveNumber).description(""))
           ->default_str("0.033"));

  auto* list = app->add_subcommand("list", "List available topics in a bag file");
  list->add_option("bag_file", p.list.bag_file, "Bag file to inspect")
      ->type_name("BAG_FILE")
      ->required();
  flag(list, "--json", p.list.json, "Output as JSON (for AI-agent integration)");
  flag(list, "--decode", p.list.decode, k_decode_help);

  auto* info =
      app->add_subcommand("info", "Show a bag's files, time span, message counts and topics");
  info->add_option("bag_file", p.info.bag_file, "Bag file or bag folder to inspect")
      ->type_name("BAG_FILE")
      ->required();
  flag(info, "--json", p.info.json, "Output as JSON (for AI-agent integration)");

  auto* help =
      app->add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("subcommand", p.help_topic, "The subcommand whose help to print")
      ->type_name("COMMAND");

  for (CLI::App* sub : app->get_subcommands({})) {
    sub->set_help_flag("-h,--help", "Print help");
    sub->get_formatter()->column_width(32);
  }
  return app;
}

std::string usage_line(const std::string& program, const std::string& sub) {
  if (sub == "replay") return program + " replay [OPTIONS] <BAG_FILE>";
  if (sub == "compare") return program + " compare <BAG_FILE_1> <BAG_FILE_2>";
  if (sub == "analyze") return program + " analyze [OPTIONS] <BAG_FILE>";
  if (sub == "list") return program + " list [OPTIONS] <BAG_FILE>";
  if (sub == "info") return program + " info [OPTIONS] <BAG_FILE>";
  return program + " <COMMAND>";
}

void usage_error(std::ostream& err, const std::string& message, const std::string& program,
                 const std::string& sub) {
  err << "error: " << message << "\n\nUsage: " << usage_line(program, sub)
      << "\n\nFor more information, try '--help'.\n";
}

// The subcommand the user named, for the usage line of an error.
std::string named_subcommand(const std::vector<std::string>& argv) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "replay" || a == "compare" || a == "analyze" || a == "list" || a == "info") return a;
    if (!a.empty() && a[0] != '-') break;
  }
  return "";
}

}  // namespace

std::variant<Cli, Exit> parse(const std::vector<std::string>& argv, std::ostream& out,
                              std::ostream& err) {
  std::string program = "vantrel";
  if (!argv.empty()) {
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    if (!name.empty()) program = name;
  }
  Parsed p;
  auto app = build(p, program);

  if (argv.size() <= 1) {
    err << app->help();
    return Exit{2};
  }
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (!core::is_valid_utf8(argv[i])) {
      usage_error(err, "invalid UTF-8 was detected in one or more arguments", program,
                  named_subcommand(argv));
      return Exit{2};
    }
  }

  // CLI11 takes the arguments in reverse order.
  std::vector<std::string> rest(argv.rbegin(), argv.rend() - 1);
  try {
    app->parse(rest);
  } catch (const CLI::CallForHelp&) {
    CLI::App* target = app.get();
    for (CLI::App* sub : app->get_subcommands()) target = sub;
    out << target->help();
    return Exit{0};
  } catch (const CLI::CallForVersion&) {
    out << k_version_text << "\n";
    return Exit{0};
  } catch (const CLI::ParseError& e) {
    usage_error(err, e.what(), program, named_subcommand(argv));
    return Exit{2};
  }

  CLI::App* chosen = app->get_subcommands().front();
  const std::string& name = chosen->get_name();
  if (name == "help") {
    if (p.help_topic.empty()) {
      out << app->help();
      return Exit{0};
    }
    try {
      out << app->get_subcommand(p.help_topic)->help();
      return Exit{0};
    } catch (const CLI::OptionNotFound&) {
      usage_error(err, "unrecognized subcommand '" + p.help_topic + "'", program, "");
      return Exit{2};
    }
  }
  if (name == "replay") return Cli{p.replay};
  if (name == "compare") return Cli{p.compare};
  if (name == "analyze") return Cli{p.analyze};
  if (name == "info") return Cli{p.info};
  return Cli{p.list};
}

}  // namespace vantrel::cli::args
