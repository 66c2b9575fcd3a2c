#pragma once

#include "default_export.h"

#include <QObject>
#include <QVariant>

#include <array>
#include <cstdint>

namespace zelto::nimbulo {

// What the point filter reads of a stack's point type. Each stack
// specialises it for its point record, for example
//
//   template <> struct FilterPointTraits<zelto::LirvanEvroPointInfo> {
//       static constexpr int kIntFields = 2;   // 3 where the point has a weight factor
//       // calibrated azimuth, calibrated elevation, distance, x, y, z
//       static std::array<float, 6> floats(const P& p);
//       // intensity, confidence (, weight factor)
//       static std::array<std::int32_t, kIntFields> ints(const P& p);
//   };
//
// The accessors are inline and return the fields by value, so the per-point
// test compiles to plain loads and compares: no virtual call, no heap.
template <class P>
struct FilterPointTraits;

constexpr int kFilterFloatPairs = 6;
constexpr int kFilterIntPairs = 7;
constexpr int kFilterIntPairsRead = 3;

extern NIMBULO_DEFAULT_EXPORT const std::array<float, 2 * kFilterFloatPairs> DEFAULT_FLOAT_LIMITS;
extern NIMBULO_DEFAULT_EXPORT const std::array<std::int32_t, 2 * kFilterIntPairs> DEFAULT_INT_LIMITS;

// The user's point filter of one frame render buffer. The scene changes it on
// the GUI thread between parser runs; the parsers only read it.
class NIMBULO_DEFAULT_EXPORT FilterModel : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE explicit FilterModel(QObject* parent = nullptr);

    Q_INVOKABLE void setFilter(bool flag, QVariant fLimits, QVariant iLimits);
    Q_INVOKABLE void reset();

    bool filterEnabled() const { return enabled_; }
    int filterMode() const { return mode_; }
    void setFilterMode(int mode)
    {
        mode_ = mode;
        prepareLanes();
    }

    const std::array<float, 2 * kFilterFloatPairs>& floatLimits() const { return float_limits_; }
    const std::array<std::int32_t, 2 * kFilterIntPairs>& intLimits() const { return int_limits_; }

    // True when the point is to be hidden. Mode 0 shows a point only inside
    // every range, mode 1 shows it inside at least one non-empty range, and
    // any other mode hides every point while the filter is on. A range whose
    // low bound exceeds its high bound wraps (an azimuth sector across 0).
    // Compares follow IEEE rules: a NaN value is never hidden by a pair in
    // mode 0 nor kept in mode 1, and a pair with a NaN bound decides nothing.
    //
    // In mode 0 every deciding pair hides and in mode 1 every deciding pair
    // keeps, so the verdict does not depend on which pair decides first. The
    // pairs are therefore folded without branches over lanes prepared when
    // the settings change: no mispredicted exits, no per-pair mode tests.
    template <class P>
    bool filterProcess(const P& point) const
    {
        if (!enabled_)
            return false;
        using Traits = FilterPointTraits<P>;
        static_assert(Traits::kIntFields >= 0 && Traits::kIntFields <= kFilterIntPairsRead,
                      "the filter reads at most three int fields");
        if (mode_ != 0 && mode_ != 1)
            return true;
        const std::array<float, kFilterFloatPairs> f = Traits::floats(point);
        const std::array<std::int32_t, Traits::kIntFields> n = Traits::ints(point);
        std::int32_t any = 0;
        if (mode_ == 0) {
            for (std::size_t l = 0; l < f.size(); ++l) {
                const std::int32_t lt = f[l] < lanes_.flo[l], gt = f[l] > lanes_.fhi[l];
                any |= (lanes_.fa[l] & (lt | gt)) | (lanes_.fb[l] & lt & gt);
            }
            for (std::size_t l = 0; l < n.size(); ++l) {
                const std::int32_t lt = n[l] < lanes_.ilo[l], gt = n[l] > lanes_.ihi[l];
                any |= (lanes_.ia[l] & (lt | gt)) | (lanes_.ib[l] & lt & gt);
            }
            return any != 0;
        }
        for (std::size_t l = 0; l < f.size(); ++l) {
            const std::int32_t ge = f[l] >= lanes_.flo[l], le = f[l] <= lanes_.fhi[l];
            any |= (lanes_.fa[l] & ge & le) | (lanes_.fb[l] & (ge | le));
        }
        for (std::size_t l = 0; l < n.size(); ++l) {
            const std::int32_t ge = n[l] >= lanes_.ilo[l], le = n[l] <= lanes_.ihi[l];
            any |= (lanes_.ia[l] & ge & le) | (lanes_.ib[l] & (ge | le));
        }
        return any == 0;
    }

signals:
    void filterEnabledChanged();
    void filterModeChanged();

private:
    Q_PROPERTY(bool filterEnabled READ filterEnabled NOTIFY filterEnabledChanged)
    Q_PROPERTY(int filterMode READ filterMode WRITE setFilterMode NOTIFY filterModeChanged)

    static constexpr int kFloatLanes = 8;
    static constexpr int kIntLanes = 4;

    // The limits as lanes, with per-lane flags: `a` marks an ordinary range
    // (low <= high in mode 0, low < high in mode 1), `b` a wrapped one
    // (low > high). A pair with a NaN bound, an empty pair in mode 1 and the
    // padding lanes have neither flag and so decide nothing.
    struct Lanes {
        alignas(32) float flo[kFloatLanes];
        alignas(32) float fhi[kFloatLanes];
        alignas(32) std::int32_t fa[kFloatLanes];
        alignas(32) std::int32_t fb[kFloatLanes];
        alignas(16) std::int32_t ilo[kIntLanes];
        alignas(16) std::int32_t ihi[kIntLanes];
        alignas(16) std::int32_t ia[kIntLanes];
        alignas(16) std::int32_t ib[kIntLanes];
    };
    void prepareLanes();

    int mode_ = 0;
    bool enabled_ = false;
    std::array<float, 2 * kFilterFloatPairs> float_limits_;
    std::array<std::int32_t, 2 * kFilterIntPairs> int_limits_;
    Lanes lanes_{};
};

} // namespace zelto::nimbulo
