#pragma once
// The scene every generated capture scans: a hall with the sensor at the
// origin, a floor 1.6 m below it, walls at x = +-12 m and y = +-20 m up to
// 4 m above it, and boxes standing on the floor. Writers cast each beam of
// their layout into it and encode the distance with the inverse of their
// decoder's geometry, so decoded points land on its surfaces.
#include <cstdint>

namespace nimbulo::capture::scene {

constexpr double kFloor = -1.6, kWallTop = 4.0, kHalfX = 12.0, kHalfY = 20.0;

// Distance along a unit ray from the origin to the nearest surface, and the
// surface's reflectivity; infinity when the ray leaves the hall through the top.
double cast(double dx, double dy, double dz, std::uint8_t& reflectivity);

// The range along a beam of any length (a decoder's point at a probe
// distance, say) in raw steps of `metresPerStep`: 0 where the beam has no
// direction, leaves the hall or reaches beyond 65535 steps.
std::uint16_t rangeSteps(double dx, double dy, double dz, double metresPerStep, std::uint8_t& reflectivity);

} // namespace nimbulo::capture::scene
