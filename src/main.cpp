#include "cli/mod.hpp"

int main(int argc, char** argv) { return vantrel::cli::run(argc, argv); }
