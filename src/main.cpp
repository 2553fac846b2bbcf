#include "cli/commands.hpp"

int main(int argc, char** argv) { return vantrel::cli::run(argc, argv); }
