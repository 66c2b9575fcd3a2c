/*
 * Holds the user's range limits and derives from them the lanes that filterProcess() folds over
 * for each point. The lanes depend on both the limits and the mode, so a change to either has to
 * end in prepareLanes(), or points are judged by the old settings.
 */
#include "filter_model.h"

#include <QVariantList>

#include <iostream>

namespace zelto::nimbulo {

const std::array<float, 2 * kFilterFloatPairs> DEFAULT_FLOAT_LIMITS = {
    -360.f, 360.f, -360.f, 360.f, 0.f, 1000.f, -1000.f, 1000.f, -1000.f, 1000.f, -1000.f, 1000.f};
const std::array<std::int32_t, 2 * kFilterIntPairs> DEFAULT_INT_LIMITS = {
    0, 255, 0, 65535, 0, 255, 0, 65535, 0, 65535, 0, 65535, 0, 65535};

FilterModel::FilterModel(QObject* parent)
    : QObject(parent), float_limits_(DEFAULT_FLOAT_LIMITS), int_limits_(DEFAULT_INT_LIMITS)
{
    prepareLanes();
}

void FilterModel::prepareLanes()
{
    // Zeroing everything first leaves the padding lanes without flags, so they decide nothing.
    lanes_ = Lanes{};
    const bool strict = mode_ == 1;
    for (int k = 0; k < kFilterFloatPairs; ++k) {
        const float low = float_limits_[std::size_t(2 * k)];
        const float high = float_limits_[std::size_t(2 * k + 1)];
        lanes_.flo[k] = low;
        lanes_.fhi[k] = high;
        // An azimuth pair of 350 and 10 gets only the wrap flag, and mode 0 then hides 180 but
        // shows 355 and 5. A pair of 5 and 5 is an ordinary range in mode 0 and has no flag in
        // mode 1.
        lanes_.fa[k] = strict ? low < high : low <= high;
        lanes_.fb[k] = low > high;
    }
    // Only the first three integer pairs get lanes; the other four are stored and returned by
    // intLimits() but take no part in the test.
    for (int k = 0; k < kFilterIntPairsRead; ++k) {
        const std::int32_t low = int_limits_[std::size_t(2 * k)];
        const std::int32_t high = int_limits_[std::size_t(2 * k + 1)];
        lanes_.ilo[k] = low;
        lanes_.ihi[k] = high;
        lanes_.ia[k] = strict ? low < high : low <= high;
        lanes_.ib[k] = low > high;
    }
}

void FilterModel::setFilter(bool flag, QVariant fLimits, QVariant iLimits)
{
    enabled_ = flag;

    const QVariantList floats = fLimits.toList();
    if (std::size_t(floats.size()) != float_limits_.size()) {
        std::cout << "setFilter" << " ERROR: setFilter size mismatch (float_limits_)" << std::endl;
        return;  // the limits are unchanged, and so are the lanes
    }
    for (std::size_t k = 0; k < float_limits_.size(); ++k)
        float_limits_[k] = floats[int(k)].toFloat();
    // Prepared before the integers are looked at, because a wrong integer count returns early with
    // the new float limits already stored.
    prepareLanes();

    const QVariantList ints = iLimits.toList();
    if (std::size_t(ints.size()) != int_limits_.size()) {
        std::cout << "setFilter" << " ERROR: setFilter size mismatch (int_limits_)" << std::endl;
        return;
    }
    for (std::size_t k = 0; k < int_limits_.size(); ++k)
        int_limits_[k] = ints[int(k)].toInt();
    prepareLanes();
}

void FilterModel::reset()
{
    enabled_ = false;
    float_limits_ = DEFAULT_FLOAT_LIMITS;
    int_limits_ = DEFAULT_INT_LIMITS;
    // The mode is not reset, so the default limits are prepared for whichever mode is in force.
    prepareLanes();
}

} // namespace zelto::nimbulo
