// The point filter's cost per point, next to a loop that only copies the
// points into vertices (what a point sink does for every point anyway).
#include "bench_shared_ratio.h"

#include <default/filter_model.h>
#include <default/point_array.h>

#include <QVariantList>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Measures what filtering adds to the copying of points into vertices. A fixed random set of
// BenchPoint values is built once and read by both loops: copyLoop converts points to PointXYZIJ,
// and filterLoop does the same while asking FilterModel whether to hide each one. The
// FilterPointTraits specialization is how the filter reads the fields of this local point type.
// main sets four filter settings against the single copy baseline.
struct BenchPoint {
    float azimuth, elevation, distance, x, y, z;
    std::uint16_t intensity, confidence;
};

} // namespace

namespace zelto::nimbulo {
// The specialization has to be declared in the namespace of the primary template, which is why the
// anonymous namespace is closed and reopened around it.
template <>
struct FilterPointTraits<BenchPoint> {
    static constexpr int kIntFields = 2;
    // The order matters: the six values line up with the six min and max pairs passed to
    // setFilter, starting with azimuth.
    static std::array<float, 6> floats(const BenchPoint& p)
    {
        return {p.azimuth, p.elevation, p.distance, p.x, p.y, p.z};
    }
    // The unsigned 16-bit fields widen to 32 bits without loss, so 65535 stays positive. The array
    // length must match kIntFields.
    static std::array<std::int32_t, 2> ints(const BenchPoint& p) { return {p.intensity, p.confidence}; }
};
} // namespace zelto::nimbulo

namespace {

using zelto::nimbulo::FilterModel;
using zelto::nimbulo::PointXYZIJ;

// One ring's worth of points: 4096 packets of 512.
constexpr std::size_t kPoints = 4096 * 512;

const std::vector<BenchPoint>& points()
{
    // Built by the first caller and shared from then on. The fixed seed repeats the same sequence
    // on each run, so the filter settings are compared on equal data.
    static const std::vector<BenchPoint> all = [] {
        std::vector<BenchPoint> v(kPoints);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> az(0, 360), el(-25, 15), dist(0.2f, 200);
        std::uniform_int_distribution<int> inten(0, 255);
        for (BenchPoint& p : v) {
            p.azimuth = az(rng);
            p.elevation = el(rng);
            p.distance = dist(rng);
            // The coordinates are plain fractions of the distance and do not follow the angles. At
            // the largest distance, 200, x is about 100, well inside the -1000 to 1000 limits used
            // below.
            p.x = p.distance * 0.5f;
            p.y = p.distance * 0.3f;
            p.z = p.distance * 0.1f;
            p.intensity = std::uint16_t(inten(rng));
            p.confidence = 100;
        }
        return v;
    }();
    return all;
}

QVariantList list(std::initializer_list<double> values)
{
    QVariantList out;
    for (double v : values)
        out << v;
    return out;
}

// Writes by index, so out must already be at least as long as in.
void copyLoop(const std::vector<BenchPoint>& in, std::vector<PointXYZIJ>& out)
{
    for (std::size_t k = 0; k < in.size(); ++k)
        out[k] = PointXYZIJ{in[k].x, in[k].y, in[k].z, float(in[k].intensity), in[k].distance};
}

template <class Filter>
void filterLoop(const std::vector<BenchPoint>& in, std::vector<PointXYZIJ>& out, const Filter& filter)
{
    for (std::size_t k = 0; k < in.size(); ++k) {
        const bool hide = filter.filterProcess(in[k]);
        // A hidden point is still written, with intensity -1 in place of its own value. The output
        // therefore keeps its size and order, and the loop stores as many vertices as copyLoop.
        out[k] = PointXYZIJ{in[k].x, in[k].y, in[k].z, hide ? -1.f : float(in[k].intensity),
                            in[k].distance};
    }
}

void BM_CopyPoints(benchmark::State& state)
{
    // Fetching the points and sizing the output before the loop keeps generation and allocation
    // out of the timing.
    const auto& in = points();
    std::vector<PointXYZIJ> out(kPoints);
    for (auto _ : state) {
        copyLoop(in, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Reported as items per second, 2,097,152 points for each iteration.
    state.SetItemsProcessed(std::int64_t(state.iterations() * kPoints));
}
BENCHMARK(BM_CopyPoints)->Unit(benchmark::kMillisecond)->UseRealTime();

// 0: filter off; 1: on with the defaults (every pair tested, all shown);
// 2: mode 0 with an azimuth sector (350, 10) that hides most points at the
// first pair; 3: mode 1 with the defaults (kept at the first pair).
void BM_FilterPoints(benchmark::State& state)
{
    const auto& in = points();
    std::vector<PointXYZIJ> out(kPoints);
    FilterModel filter;
    const QVariantList ints = list({0, 255, 0, 65535, 0, 255, 0, 65535, 0, 65535, 0, 65535, 0, 65535});
    switch (state.range(0)) {
    // The filter stays as constructed, so this case shows the cost of the call itself.
    case 0: break;
    case 1: filter.setFilter(true, list({-360, 360, -360, 360, 0, 1000, -1000, 1000, -1000, 1000, -1000, 1000}), ints); break;
    // The lower limit exceeds the upper, so the sector runs through 0: from 350 to 360 and from 0
    // to 10. That is 20 of 360 degrees, about one in eighteen of the evenly spread azimuths.
    case 2: filter.setFilter(true, list({350, 10, -360, 360, 0, 1000, -1000, 1000, -1000, 1000, -1000, 1000}), ints); break;
    case 3:
        // The ranges are the same as in case 1, so the two differ only in mode.
        filter.setFilterMode(1);
        filter.setFilter(true, list({-360, 360, -360, 360, 0, 1000, -1000, 1000, -1000, 1000, -1000, 1000}), ints);
        break;
    }
    for (auto _ : state) {
        filterLoop(in, out, filter);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * kPoints));
}
BENCHMARK(BM_FilterPoints)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // BM_CopyPoints takes no argument, so its name has only the suffix and serves as the baseline
    // in all four pairs.
    return nimbulo::bench::runWithRatios(argc, argv,
                                         {{"BM_FilterPoints/0/real_time", "BM_CopyPoints/real_time"},
                                          {"BM_FilterPoints/1/real_time", "BM_CopyPoints/real_time"},
                                          {"BM_FilterPoints/2/real_time", "BM_CopyPoints/real_time"},
                                          {"BM_FilterPoints/3/real_time", "BM_CopyPoints/real_time"}});
}
