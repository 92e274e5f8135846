/*
 * The process entry forwards its arguments to shell_main with no overrides and returns its exit
 * code.
 */
#include "main/shell.hpp"

int main(int argc, char** argv) { return shell::shell_main(argc, argv); }
