/*
 * Starts the desktop program; the result of run_desktop becomes the exit status.
 */
#include "lib/run_desktop.hpp"

int main(int argc, char** argv) { return mirl::desktop::run_desktop(argc, argv); }
