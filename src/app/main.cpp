/*
 * Hands the arguments to run_main and returns its exit status.
 */
#include "app/app.h"

int main(int argc, char** argv) {
  return tamsel::run_main(argc, argv);
}
