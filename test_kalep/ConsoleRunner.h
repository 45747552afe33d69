#pragma once
// The interactive console of test_kalep: a main menu and a suite menu that
// list, select and run the suites and checks of the current CUnit registry,
// print a line per check while a run goes on, and after every run the run
// summary and a GOOD or BAD banner. Suites, checks, counters and failure
// records are CUnit's; this file only talks to the user.

namespace kalep::console {

// Runs the menus on standard input and output until the user quits or the
// input ends. Without a registry it prints a fatal message on standard error,
// sets the framework error CUE_NOREGISTRY and returns at once.
void run();

}  // namespace kalep::console
