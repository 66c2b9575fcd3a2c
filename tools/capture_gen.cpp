// nimbulo-capture-gen: writes a pcap capture of synthesized sensor packets.
//
//   nimbulo-capture-gen --model LirvanEvro --out scene.pcap [--lasers 32|16]
//       [--blocks N] [--no-seq] [--rotations N] [--rpm N] [--port N]
//       [--start SECONDS]
//
// The packets scan a synthetic scene (a floor, the walls of a hall and a
// few boxes) with the inverse of the decoder's geometry and the default
// calibration, so decoded points land on the scene's surfaces.
#include <zelto/capture_writer.h>
#include <zelto/lirvan_evro.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Box {
    double x0, x1, y0, y1, z0, z1;
    std::uint8_t reflectivity;
};

// The hall: floor 1.6 m below the sensor, walls at x = +-12 m and
// y = +-20 m up to 4 m above it, and boxes standing on the floor.
constexpr double kFloor = -1.6, kCeilingWalls = 4.0, kHalfX = 12.0, kHalfY = 20.0;
const Box kBoxes[] = {
    {3.0, 5.0, 4.0, 6.0, kFloor, 0.4, 180},
    {-6.0, -4.5, -3.0, -1.5, kFloor, 1.2, 120},
    {-2.0, 2.0, 10.0, 11.0, kFloor, -0.4, 220},
    {7.0, 8.0, -9.0, -5.0, kFloor, 2.0, 90},
};

// Distance along a unit ray from the origin to the nearest surface, and the
// surface's reflectivity; infinity when it leaves the hall through the top.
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
        if (t > 0 && z >= kFloor && z <= kCeilingWalls && std::abs(t * a1) <= a2)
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

struct Options {
    std::string model = "LirvanEvro";
    std::string out;
    unsigned lasers = 32, blocks = 8;
    bool seq = true;
    int rotations = 5;
    int rpm = 600;
    int port = 2368;
    double start = 1614834367.0; // 2021-03-04 05:06:07 UTC
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--model") o.model = value("--model");
        else if (a == "--out") o.out = value("--out");
        else if (a == "--lasers") o.lasers = unsigned(std::atoi(value("--lasers")));
        else if (a == "--blocks") o.blocks = unsigned(std::atoi(value("--blocks")));
        else if (a == "--no-seq") o.seq = false;
        else if (a == "--rotations") o.rotations = std::atoi(value("--rotations"));
        else if (a == "--rpm") o.rpm = std::atoi(value("--rpm"));
        else if (a == "--port") o.port = std::atoi(value("--port"));
        else if (a == "--start") o.start = std::atof(value("--start"));
        else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return false;
        }
    }
    if (o.out.empty() || o.model != "LirvanEvro" || (o.lasers != 16 && o.lasers != 32) || o.blocks < 1 ||
        o.lasers * o.blocks > zelto::LirvanEvro::kMaxPointsPerPacket || o.rotations < 1 || o.rpm < 60 ||
        o.port < 1 || o.port > 65535) {
        std::fprintf(stderr,
                     "usage: nimbulo-capture-gen --model LirvanEvro --out FILE [--lasers 32|16] [--blocks N]\n"
                     "       [--no-seq] [--rotations N] [--rpm N] [--port N] [--start SECONDS]\n");
        return false;
    }
    return true;
}

int writeEvro(const Options& o)
{
    using namespace zelto;
    zelto::CaptureWriter writer;
    if (writer.open(o.out) < 0) {
        std::fprintf(stderr, "cannot write %s\n", o.out.c_str());
        return 1;
    }
    const LirvanEvroCorrections corrections;
    constexpr double kRad = M_PI / 180.0;
    constexpr std::uint8_t kUnitMm = 4;
    const double stepDeg = 0.2 * o.rpm / 600.0;         // block spacing
    const double blockSeconds = stepDeg / (o.rpm * 6.0); // 6 deg per second per rpm
    const int blocksPerTurn = int(std::lround(360.0 / stepDeg));
    const long totalBlocks = long(blocksPerTurn) * o.rotations;
    const std::size_t size = 4 * o.lasers * o.blocks + 2 * o.blocks + (o.seq ? 40 : 36);
    std::vector<std::uint8_t> p(size, 0);
    std::uint32_t sequence = 0;

    for (long first = 0; first < totalBlocks; first += o.blocks) {
        std::fill(p.begin(), p.end(), 0);
        p[0] = 0xEE, p[1] = 0xFF, p[2] = 6, p[3] = 1;
        p[6] = std::uint8_t(o.lasers), p[7] = std::uint8_t(o.blocks), p[8] = 1, p[9] = kUnitMm, p[10] = 1;
        p[11] = o.seq ? 1 : 0;
        for (unsigned b = 0; b < o.blocks; ++b) {
            const long n = first + b;
            const double azimuth = std::fmod(n * stepDeg, 360.0);
            std::uint8_t* block = p.data() + 12 + b * (2 + 4 * o.lasers);
            storeLE16(block, std::uint16_t(std::lround(azimuth * 100.0) % 36000));
            for (unsigned c = 0; c < o.lasers; ++c) {
                const double az = (azimuth + corrections.azimuth[c]) * kRad;
                const double el = corrections.elevation[c] * kRad;
                std::uint8_t reflectivity = 0;
                const double d = cast(std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el),
                                      reflectivity);
                const double raw = std::isfinite(d) ? std::round(d * 1000.0 / kUnitMm) : 0.0;
                if (raw > 0 && raw < 65536) {
                    storeLE16(block + 2 + 4 * c, std::uint16_t(raw));
                    block[4 + 4 * c] = reflectivity;
                }
            }
        }
        const double t = o.start + first * blockSeconds;
        const std::time_t secs = std::time_t(t);
        std::tm cal{};
        gmtime_r(&secs, &cal);
        std::uint8_t* tail = p.data() + 12 + o.blocks * (2 + 4 * o.lasers);
        tail[2] = std::uint8_t(first / o.blocks % 8);        // monitor ids cycle
        storeLE16(tail + 0, std::uint16_t(3300 + first % 7)); // up board: supply voltage
        tail[10] = 0x37;
        storeLE16(tail + 11, std::uint16_t(o.rpm));
        tail[13] = std::uint8_t(cal.tm_year), tail[14] = std::uint8_t(cal.tm_mon + 1);
        tail[15] = std::uint8_t(cal.tm_mday), tail[16] = std::uint8_t(cal.tm_hour);
        tail[17] = std::uint8_t(cal.tm_min), tail[18] = std::uint8_t(cal.tm_sec);
        storeLE32(tail + 19, std::uint32_t(std::lround((t - double(secs)) * 1e6)) % 1000000u);
        if (o.seq)
            storeLE32(p.data() + size - 4, sequence++);
        writer.udp(std::int64_t(t * 1e9), std::uint16_t(o.port), p);
    }
    writer.close();
    std::printf("%s: %ld packets, %d rotations of a %u-laser LirvanEvro at %d rpm\n", o.out.c_str(),
                (totalBlocks + o.blocks - 1) / o.blocks, o.rotations, o.lasers, o.rpm);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o))
        return 2;
    return writeEvro(o);
}
