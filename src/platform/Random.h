#pragma once

#include <cstdint>

namespace kwx::platform {

// The one random source of the program, seeded once at first use. Every part
// that draws numbers (row keys, mail-file names, process ids) draws here.
// Returns a whole number in [low, high], both included.
int randomBetween(int low, int high);

// Re-seeds the source; for tests that need a repeatable sequence.
void seedRandom(std::uint64_t seed);

} // namespace kwx::platform
