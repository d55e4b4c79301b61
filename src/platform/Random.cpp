/*
 * Draws whole numbers from one generator that the whole process shares; a range whose high end
 * lies below its low end answers the low end.
 */
#include "platform/Random.h"

#include <random>

namespace kwx::platform {
namespace {

std::mt19937_64 &engine()
{
    static std::mt19937_64 instance{std::random_device{}()};
    return instance;
}

} // namespace

int randomBetween(int low, int high)
{
    if (high < low)
        return low;
    std::uniform_int_distribution<int> distribution(low, high);
    return distribution(engine());
}

void seedRandom(std::uint64_t seed)
{
    engine().seed(seed);
}

} // namespace kwx::platform
