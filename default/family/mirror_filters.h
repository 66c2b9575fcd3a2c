#pragma once

// The point-filter settings of a mirror head's panel and the point filters a
// model of the line adds to what its view hides.
//
// Settings: a distance filter and a neighbourhood filter with their switches
// and thresholds, taken whole or not at all and kept for the panel; no point
// is tested against them. A model's traits give the switches' initial
// values as kFilterSwitches (MirrorHeadTraits: all off).
//
// Point filters: a model names its own in its traits,
//
//   using PointFilters = MirrorPointFilterList<WeakFarReturns, ConfidenceLimits>;
//
// each a type with `template <class Frb, class Point> static bool
// hides(const Frb&, const Point&)`. MirrorHeadTraits::shown asks them after
// the field and channel tests. They run once per decoded point on the
// executor's workers, in parallel: they take nothing from the heap and read
// only what the GUI thread publishes atomically.

#include "../default_export.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace zelto::nimbulo {

// The four switches in the panel's order.
struct MirrorFilterSwitches {
    bool distFilterSwitch = false;
    bool distFilterRemove = false;
    bool filterSwitch = false;
    bool filterRemoveTarget = false;
};

struct MirrorPointFilterSettings : MirrorFilterSwitches {
    std::array<float, 5> dist_thres_list{};
    std::vector<std::uint8_t> range_list{0};
    float dist_thres = 0.f;
};

class NIMBULO_DEFAULT_EXPORT MirrorPointFilters {
public:
    explicit MirrorPointFilters(const MirrorFilterSwitches& initial = {});

    // Five comma-separated distances and a comma-separated list of ranges
    // (each kept as its low byte): both or neither.
    bool setFilterConfig(const QString& distances, const QString& ranges);
    bool setDistFilterThres(const QString& threshold);
    void setFilterSwitch(bool on) { settings_.filterSwitch = on; }
    void setFilterRemoveTarget(bool on) { settings_.filterRemoveTarget = on; }
    void setDistFilterSwitch(bool on) { settings_.distFilterSwitch = on; }
    void setDistFilterRemove(bool on) { settings_.distFilterRemove = on; }

    const MirrorPointFilterSettings& settings() const { return settings_; }

private:
    MirrorPointFilterSettings settings_;
};

// No filter beyond the field and channel tests.
template <class... Filters>
struct MirrorPointFilterList {
    template <class Frb, class Point>
    static bool hides(const Frb& frb, const Point& p)
    {
        return (Filters::hides(frb, p) || ...);
    }
};

} // namespace zelto::nimbulo

// The panel's six operations over a MirrorPointFilters member, for a
// render buffer's class body.
#define NIMBULO_MIRROR_POINT_FILTERS(member)                                                                          \
public:                                                                                                               \
    Q_INVOKABLE bool setFilterConfig(const QString& distances, const QString& ranges)                                 \
    {                                                                                                                 \
        return member.setFilterConfig(distances, ranges);                                                             \
    }                                                                                                                 \
    Q_INVOKABLE bool setDistFilterThres(const QString& threshold) { return member.setDistFilterThres(threshold); }    \
    Q_INVOKABLE void setFilterSwitch(bool on) { member.setFilterSwitch(on); }                                         \
    Q_INVOKABLE void setFilterRemoveTarget(bool on) { member.setFilterRemoveTarget(on); }                             \
    Q_INVOKABLE void setDistFilterSwitch(bool on) { member.setDistFilterSwitch(on); }                                 \
    Q_INVOKABLE void setDistFilterRemove(bool on) { member.setDistFilterRemove(on); }                                 \
    const ::zelto::nimbulo::MirrorPointFilterSettings& pointFilterSettings() const { return member.settings(); }
