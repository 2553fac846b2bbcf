/*
 * Answers every replay request with an error, whatever its options.
 */
#include "cli/replay_ui.hpp"

namespace vantrel::cli {

core::Status run_replay_command(const args::Replay&) {
  return core::Error{"the replay screen is not available in this build yet"};
}

}  // namespace vantrel::cli
