#pragma once
// The process-wide sine and cosine tables of the decoders: entry i holds
// sin and cos of i / 25,600 degrees over one turn. Built once, on first use,
// and shared read-only by every stack.
#include <cstdint>

namespace zelto {

constexpr int DEGREES_IN_CIRCLE = 360;
constexpr int CONVERSION_FACTOR = 100;          // hundredths of a degree per degree
constexpr int ROTATION_ANGLE_RESOLUTION = 256;  // sub-steps per 0.01 degree
constexpr int MAX_AZI_LEN = DEGREES_IN_CIRCLE * CONVERSION_FACTOR * ROTATION_ANGLE_RESOLUTION;

class AngleTable {
public:
    static const AngleTable& instance();

    const float* sin() const { return sin_; }
    const float* cos() const { return cos_; }
    // The table index of an angle in degrees, wrapped into one turn.
    static int index(float degrees);

    AngleTable(const AngleTable&) = delete;
    AngleTable& operator=(const AngleTable&) = delete;

private:
    AngleTable();
    ~AngleTable();
    float* sin_;
    float* cos_;
};

}  // namespace zelto
