#pragma once

// The program's side of the application tests: the scenarios that run inside
// qMain when the test runs its own executable again as the program. Each
// drives the window's objects as a user would, logs what it saw and quits
// (or dies).

#include <QByteArray>

namespace ApplicationDriver {

// The scenario's name, and a main document to load instead of the
// application's own, as the test hands them to the program.
inline constexpr char kScenarioVariable[] = "VELORAN_TEST_SCENARIO";
inline constexpr char kDocumentVariable[] = "VELORAN_TEST_DOCUMENT";

// How long a scenario waits for a step of the program (the window, a book
// laid out, a row's text) before it logs the wait and quits: a guard against
// a hang, never a time the program must keep. A loaded two-core machine
// opens and lays out a long book many times slower than an idle one.
inline constexpr int kPatienceMs = 300000;

// Runs the program with the scenario's start-up hook; its exit code.
int runScenario(const QByteArray &scenario, int argc, char **argv);

} // namespace ApplicationDriver
