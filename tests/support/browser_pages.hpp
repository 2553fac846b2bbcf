#pragma once

#include <filesystem>
#include <string>

#include "support/run_binary.hpp"

namespace vantrel::testing {

// The folder of the page tests driven by puppeteer-core (tests/browser).
inline std::filesystem::path browser_tests_dir() {
  return std::filesystem::path(VANTREL_SOURCE_DIR) / "tests/browser";
}

// The Debian chromium, or "" when it is not installed.
inline std::string find_chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return "";
}

// Why the page tests cannot run here, or "" when they can: chromium and node must be installed,
// and tests/browser's npm packages are installed from its lock file on first use.
inline std::string browser_pages_missing() {
  if (find_chromium().empty()) return "chromium is not installed";
  if (!on_path("node")) return "node is not installed";
  const auto dir = browser_tests_dir();
  if (!std::filesystem::is_directory(dir / "node_modules") &&
      run_shell(
          "cd " + shell_quote(dir.string()) + " && npm ci --no-audit --no-fund >/dev/null 2>&1",
          600)
              .status != 0) {
    return "could not install puppeteer-core and axe-core (is the npm registry reachable?)";
  }
  return "";
}

}  // namespace vantrel::testing
