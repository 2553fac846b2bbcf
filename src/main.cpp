/*
 * Tunes memory first, then runs the command line, whose result becomes the exit status.
 */
#include "cli/commands.hpp"
#include "core/memory_tuning.hpp"

int main(int argc, char** argv) {
  vantrel::core::tune_memory_for_batch_work();
  return vantrel::cli::run(argc, argv);
}
