/*
 * Hands the command line to run_server and returns its exit status.
 */
#include "main/run_server.hpp"

int main(int argc, char** argv) { return orbik::main::run_server(argc, argv); }
