#include "cli/app.hpp"

int main(int argc, char** argv) { return zorv::cli::run_main(argc, argv); }
