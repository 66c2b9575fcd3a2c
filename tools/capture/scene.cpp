/*
 * Finds where a ray from the origin first meets the floor, a wall or a box, and turns that
 * distance into raw steps. rangeSteps scales the beam to unit length and hands it to cast, which
 * offers candidate hits to one shared nearest distance. Reflectivity changes together with that
 * distance, so it belongs to the winning surface.
 */
#include "capture/scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nimbulo::capture::scene {

namespace {

struct Box {
    double x0, x1, y0, y1, z0, z1;
    std::uint8_t reflectivity;
};

const Box kBoxes[] = {
    {3.0, 5.0, 4.0, 6.0, kFloor, 0.4, 180},
    {-6.0, -4.5, -3.0, -1.5, kFloor, 1.2, 120},
    {-2.0, 2.0, 10.0, 11.0, kFloor, -0.4, 220},
    {7.0, 8.0, -9.0, -5.0, kFloor, 2.0, 90},
};

} // namespace

double cast(double dx, double dy, double dz, std::uint8_t& reflectivity)
{
    double best = std::numeric_limits<double>::infinity();
    const auto take = [&](double t, std::uint8_t r) {
        if (t > 0.05 && t < best) {
            best = t;
            reflectivity = r;
        }
    };
    if (dz < 0)
        take(kFloor / dz, 40);
    const auto wall = [&](double d, double limit, double a1, double a2, double e) {
        if (std::abs(d) < 1e-12)
            return;
        const double t = limit / d;
        const double z = t * e;
        // A ray that passes above kWallTop hits nothing here, which is how cast can return
        // infinity.
        if (t > 0 && z >= kFloor && z <= kWallTop && std::abs(t * a1) <= a2)
            take(t, 70);
    };
    wall(dx, dx > 0 ? kHalfX : -kHalfX, dy, kHalfY, dz);
    wall(dy, dy > 0 ? kHalfY : -kHalfY, dx, kHalfX, dz);
    for (const Box& b : kBoxes) {
        // Slab test.
        double t0 = 0, t1 = best;
        bool hit = true;
        const double o[3] = {0, 0, 0}, d[3] = {dx, dy, dz};
        const double lo[3] = {b.x0, b.y0, b.z0}, hi[3] = {b.x1, b.y1, b.z1};
        for (int k = 0; k < 3 && hit; ++k) {
            // Parallel to these faces, so dividing would blow up: with dx = 0 the box at x 3 to 5
            // is rejected.
            if (std::abs(d[k]) < 1e-12) {
                hit = o[k] >= lo[k] && o[k] <= hi[k];
                continue;
            }
            double ta = (lo[k] - o[k]) / d[k], tb = (hi[k] - o[k]) / d[k];
            if (ta > tb)
                std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
            hit = t0 <= t1;
        }
        if (hit)
            take(t0, b.reflectivity);
    }
    return best;
}

std::uint16_t rangeSteps(double dx, double dy, double dz, double metresPerStep, std::uint8_t& reflectivity)
{
    reflectivity = 0;
    const double norm = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Written negated so a NaN length is rejected along with zero.
    if (!(norm > 0))
        return 0;
    const double d = cast(dx / norm, dy / norm, dz / norm, reflectivity);
    const double raw = std::isfinite(d) ? std::round(d / metresPerStep) : 0.0;
    // Checked before converting, as an out-of-range double is undefined there: 12 m at 0.0001 m is
    // 120000 steps, giving 0.
    return raw > 0 && raw < 65536 ? std::uint16_t(raw) : 0;
}

} // namespace nimbulo::capture::scene
