#pragma once
// Shared point storage types of the frame render buffers: the drawable
// vertex, the row header of the row rings, and the fixed point array of
// the Mavo stack.

#include <cstdint>
#include <climits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zelto::nimbulo {

// A drawable vertex: position in metres and the colour values of the main
// and the split view. A main-view colour of -1 marks a vertex not to draw.
struct PointXYZIJ {
    float x = 0.f;
    float y = 0.f;
    float z = 0.f;
    float i = -1.f;
    float j = -1.f;
};
static_assert(sizeof(PointXYZIJ) == 20, "the scene reads 20-byte vertex records");

// Row header: a time in whole microseconds since the Unix epoch.
struct US {
    std::int64_t us = 0;
};

// N rows of M points, addressed by row and column with a stride that the
// parser sets to its points per packet. Every index is checked in 64-bit
// arithmetic, so no row or stride can reach outside the array; a bad index
// throws std::out_of_range and touches nothing.
template <class T, int N, int M>
class ArrayContainer {
    static_assert(N > 0 && M > 0 && std::int64_t(N) * M <= INT32_MAX,
                  "the element count is a 32-bit value");

public:
    static constexpr std::int32_t kCount = N * M;

    ArrayContainer() : elements_(std::size_t(kCount), T{}) {}

    T& getPoint(int k)
    {
        if (k < 0 || k >= kCount)
            throw std::out_of_range("getPoint: (1D)Index out of range");
        return elements_[std::size_t(k)];
    }

    T& getPoint(int i, int j)
    {
        const std::int64_t k = std::int64_t(j) + std::int64_t(i) * std::int64_t(stride_);
        if (k < 0 || k >= kCount)
            throw std::out_of_range("getPoint: (2D)Index out of range");
        return elements_[std::size_t(k)];
    }

    void emplaceAt(std::uint64_t i, std::uint64_t j, T&& value)
    {
        // i * stride cannot wrap once i and j are below the element count and
        // the stride is not negative.
        if (stride_ < 0 || i >= std::uint64_t(kCount) || j >= std::uint64_t(kCount))
            throw std::out_of_range("emplaceAt: (2D)Index out of range");
        const std::uint64_t k = j + i * std::uint64_t(stride_);
        if (k >= std::uint64_t(kCount))
            throw std::out_of_range("emplaceAt: (2D)Index out of range");
        elements_[std::size_t(k)] = std::move(value);
    }

    void setPointsPerPacket(int n) { stride_ = n; }
    int pointsPerPacket() const { return stride_; }

    T* data() { return elements_.data(); }
    const T* data() const { return elements_.data(); }

private:
    std::vector<T> elements_;
    std::int32_t stride_ = M;
};

} // namespace zelto::nimbulo
