/*
 * Hands the command line to corvane::run and returns its exit code.
 */
#include "app/run.h"

int main(int argc, char **argv) { return corvane::run(argc, argv); }
