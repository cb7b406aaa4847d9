// The clock of a recording's times: the monotonic clock told as Unix time. Every time of
// a recording (its frames' grabs, its input events, its windows, its marks) is read here,
// so a change of the system clock during the take (by hand, by a time service) moves
// none of them against the others; the Unix times they read as are labels, right as of
// the last anchoring (a recording's start anchors it again).
#pragma once

#include <cstdint>

namespace velkaro {

// Nanoseconds since the epoch: the monotonic clock plus the wall clock's lead over it at
// the last anchoring (the first call, or `anchor_steady_unix`).
std::uint64_t steady_unix_ns();
// The same in milliseconds, with a fraction, and in whole milliseconds.
double steady_unix_ms();
std::uint64_t steady_unix_ms_whole();
// The monotonic clock alone, in nanoseconds (for spans that need no label).
std::uint64_t monotonic_ns();
// Anchors the clock on the wall clock as it reads now: what is read from then on reads
// as the wall clock does, until the system clock is changed.
void anchor_steady_unix();
// How far the wall clock reads ahead of this clock now (ms; 0 unless the system clock was
// changed since the anchoring): a time another program read on the wall clock a moment
// ago, less this, is on this clock.
double wall_lead_ms();

}  // namespace velkaro
