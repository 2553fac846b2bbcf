// The README shows each command's help as the binary prints it. Each block follows a marker line
// naming the command, so a new command or option only needs its block pasted in:
//
//   <!-- help: vantrel fleet scan -->
//   ```text
//   (what `vantrel fleet scan --help` prints)
//   ```
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "support/run_binary.hpp"

namespace vantrel {
namespace {

using testing::run_vantrel;

constexpr std::string_view k_marker = "<!-- help: vantrel";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Help text as compared: trailing spaces and trailing empty lines dropped.
std::string normalised(const std::vector<std::string>& lines) {
  std::vector<std::string> kept = lines;
  for (auto& l : kept) l.erase(l.find_last_not_of(' ') + 1);
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::string out;
  for (const auto& l : kept) out += l + "\n";
  return out;
}

// "fleet scan" → its words.
std::vector<std::string> words_of(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The README's help blocks by command ("" for the program itself); a marker without its block is
// reported as a failure.
std::map<std::string, std::string> readme_blocks() {
  const auto lines = lines_of(testing::slurp(std::string(VANTREL_SOURCE_DIR) + "/README.md"));
  std::map<std::string, std::string> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(k_marker, 0) != 0) continue;
    const std::string& marker = lines[i];
    const std::size_t end = marker.find("-->");
    std::string command;
    for (const auto& w : words_of(marker.substr(k_marker.size(), end - k_marker.size()))) {
      command += (command.empty() ? "" : " ") + w;
    }
    if (end == std::string::npos || i + 1 >= lines.size() || lines[i + 1] != "```text") {
      ADD_FAILURE() << "README: " << marker << " is not followed by a ```text block";
      continue;
    }
    std::vector<std::string> block;
    std::size_t j = i + 2;
    for (; j < lines.size() && lines[j] != "```"; ++j) block.push_back(lines[j]);
    EXPECT_LT(j, lines.size()) << "README: the block after " << marker << " is not closed";
    EXPECT_FALSE(blocks.count(command)) << "README: two blocks for " << marker;
    blocks[command] = normalised(block);
    i = j;
  }
  return blocks;
}

// The subcommands a help text lists under "Subcommands:", `help` left out.
std::vector<std::string> subcommands_in(const std::string& help) {
  std::vector<std::string> names;
  bool in_list = false;
  for (const auto& line : lines_of(help)) {
    if (line == "Subcommands:") {
      in_list = true;
    } else if (in_list && line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') {
      const std::string name = line.substr(2, line.find(' ', 2) - 2);
      if (name != "help") names.push_back(name);
    } else if (in_list && !line.empty() && line[0] != ' ') {
      in_list = false;
    }
  }
  return names;
}

std::string help_of(const std::string& command) {
  std::vector<std::string> args = words_of(command);
  args.push_back("--help");
  const auto r = run_vantrel(args);
  EXPECT_EQ(r.status, 0) << command << ": " << r.err;
  return r.out;
}

TEST(Readme, HelpBlocksMatchEveryCommandsHelp) {
  const auto blocks = readme_blocks();
  // Every command the program has, found by walking the help: a new command needs its block.
  std::vector<std::string> commands = {""};
  for (std::size_t i = 0; i < commands.size(); ++i) {
    for (const auto& sub : subcommands_in(help_of(commands[i]))) {
      commands.push_back(commands[i].empty() ? sub : commands[i] + " " + sub);
    }
  }
  ASSERT_GE(commands.size(), 10u) << "the help lists fewer commands than the program has";
  for (const auto& command : commands) {
    SCOPED_TRACE("vantrel " + command);
    const auto block = blocks.find(command);
    if (block == blocks.end()) {
      ADD_FAILURE() << "README has no block for `vantrel " << command << " --help`; add\n"
                    << k_marker << (command.empty() ? "" : " " + command) << " -->\n```text\n"
                    << normalised(lines_of(help_of(command))) << "```";
      continue;
    }
    EXPECT_EQ(block->second, normalised(lines_of(help_of(command))))
        << "paste `vantrel " << command << " --help` into the README's block";
  }
  for (const auto& [command, text] : blocks) {
    EXPECT_NE(std::find(commands.begin(), commands.end(), command), commands.end())
        << "README has a block for `vantrel " << command << "`, which is no command";
  }
}

}  // namespace
}  // namespace vantrel
