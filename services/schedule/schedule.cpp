/*
 * Hands the command line to schedule_main, whose result becomes the exit status.
 */
#include "schedule_pro.h"

int main(int argc, char **argv) { return schedule_main(argc, argv); }
