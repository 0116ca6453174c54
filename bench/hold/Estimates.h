#pragma once

// bench_hold --estimates: the costly rows' estimates against their cost on
// a thread that has met nothing (Estimates.cpp).
int benchEstimates();
