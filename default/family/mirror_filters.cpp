/*
 * Turns filter texts into numbers and stores them in the settings. Each setter parses into locals
 * first and assigns only when the whole input is good, so a false return leaves the earlier
 * settings as they were.
 */
#include "mirror_filters.h"

#include <QDebug>
#include <QStringList>

#include <cmath>

namespace zelto::nimbulo {

namespace {

bool finiteFloat(const QString& text, float& out)
{
    bool ok = false;
    // toFloat also accepts "nan" and "inf", hence the finite check on top of ok.
    out = text.toFloat(&ok);
    return ok && std::isfinite(out);
}

} // namespace

MirrorPointFilters::MirrorPointFilters(const MirrorFilterSwitches& initial)
{
    // Assigns only the switches part of settings_; its other members keep their own initial
    // values.
    static_cast<MirrorFilterSwitches&>(settings_) = initial;
}

bool MirrorPointFilters::setFilterConfig(const QString& distances, const QString& ranges)
{
    const QStringList parts = distances.split(QLatin1Char(','));
    // The count must match exactly: with five thresholds, "1,2,3,4" is refused.
    if (parts.size() != int(settings_.dist_thres_list.size()))
        return false;
    std::array<float, 5> values{};
    for (int k = 0; k < parts.size(); ++k)
        if (!finiteFloat(parts[k], values[std::size_t(k)]))
            return false;
    // An empty text is one empty part, which is no number.
    const QStringList rangeParts = ranges.split(QLatin1Char(','));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(std::size_t(rangeParts.size()));
    for (const QString& part : rangeParts) {
        bool ok = false;
        const int v = part.toInt(&ok, 10);
        if (!ok)
            return false;
        // Whole numbers outside a byte wrap instead of failing: 300 is stored as 44, -1 as 255.
        bytes.push_back(std::uint8_t(v & 0xFF));
    }
    settings_.dist_thres_list = values;
    settings_.range_list = std::move(bytes);
    // A QDebug prints when it is destroyed, so both lines appear on return, range_list first.
    QDebug thresholdLine = qDebug().noquote().nospace() << "dist_thres_list: ";
    for (float v : values)
        thresholdLine << v << ' ';
    QDebug rangeLine = qDebug().noquote().nospace() << "range_list: ";
    for (std::uint8_t b : settings_.range_list)
        rangeLine << int(b) << ' ';
    return true;
}

bool MirrorPointFilters::setDistFilterThres(const QString& threshold)
{
    float v = 0.f;
    if (!finiteFloat(threshold, v))
        return false;
    settings_.dist_thres = v;
    qDebug().noquote().nospace() << "dist_thres: " << v;
    return true;
}

} // namespace zelto::nimbulo
