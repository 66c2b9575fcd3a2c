/*
 * Checks which points FilterModel hides, where filterProcess returns true for a hidden point, and
 * how its limits are set, kept and reset. Limits are flat lists of low and high values, six pairs
 * for the floats and seven for the ints; floatList and intList copy the defaults and replace
 * chosen pairs, so a case states only what differs. The FilterPointTraits specialisations give the
 * model the fields of the test points in pair order. In mode 0 a pair that rejects its value hides
 * the point, in mode 1 a pair that accepts its value keeps it.
 */
#include <default/filter_model.h>

#include <QJSEngine>
#include <QQmlEngine>
#include <QVariantList>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>

namespace {

using zelto::nimbulo::FilterModel;

// Stand-ins for the stacks' point records: one with the two int fields
// every model has, one with the weight factor of the LirvanKelo points.
struct TestPoint {
    // The default values lie inside the default limits, so a case needs to change just the field
    // it tests.
    float azimuth = 0.f, elevation = 0.f, distance = 10.f, x = 1.f, y = 1.f, z = 1.f;
    std::uint16_t intensity = 100, confidence = 500;
};
struct WeightedPoint : TestPoint {
    std::uint8_t weight = 0;
};

// The position in the array is the pair index: azimuth is pair 0, elevation 1, distance 2, and x,
// y, z are 3 to 5. Reordering the entries would make the cases test other limits than they name.
std::array<float, 6> floatsOf(const TestPoint& p)
{
    return {p.azimuth, p.elevation, p.distance, p.x, p.y, p.z};
}

} // namespace

namespace zelto::nimbulo {
// A specialisation must be declared in a namespace that encloses the primary template, hence the
// break in the unnamed namespace, and before the first filterProcess call that uses it.
template <>
struct FilterPointTraits<TestPoint> {
    // Two int fields mean that int pair 2 is not compared for this type: with that pair at 0..10,
    // a point of intensity 11 still shows.
    static constexpr int kIntFields = 2;
    static std::array<float, 6> floats(const TestPoint& p) { return floatsOf(p); }
    static std::array<std::int32_t, 2> ints(const TestPoint& p) { return {p.intensity, p.confidence}; }
};
template <>
struct FilterPointTraits<WeightedPoint> {
    static constexpr int kIntFields = 3;
    static std::array<float, 6> floats(const WeightedPoint& p) { return floatsOf(p); }
    static std::array<std::int32_t, 3> ints(const WeightedPoint& p)
    {
        return {p.intensity, p.confidence, std::uint16_t(p.weight)};
    }
};
} // namespace zelto::nimbulo

namespace {

// Ordered comparisons with NaN are false. The cases below fix the outcome: in mode 0 a NaN value
// or bound does not hide a point, in mode 1 it does not keep one.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

using Pairs = std::map<int, std::pair<double, double>>;

// Pair k fills entries 2k and 2k + 1, so {2, {1, 2}} sets entry 4 to 1 and entry 5 to 2. Keys must
// stay within 0 to 5, because operator[] needs an existing entry.
QVariantList floatList(const Pairs& overrides)
{
    QVariantList list;
    for (float v : zelto::nimbulo::DEFAULT_FLOAT_LIMITS)
        list << v;
    for (const auto& [pair, range] : overrides) {
        list[2 * pair] = range.first;
        list[2 * pair + 1] = range.second;
    }
    return list;
}

// Same layout as floatList, with keys 0 to 6. The bounds arrive as doubles and are cut to int, not
// to 16 bits, so limits such as -5 and 70000 reach the model unchanged.
QVariantList intList(const Pairs& overrides)
{
    QVariantList list;
    for (int v : zelto::nimbulo::DEFAULT_INT_LIMITS)
        list << v;
    for (const auto& [pair, range] : overrides) {
        list[2 * pair] = int(range.first);
        list[2 * pair + 1] = int(range.second);
    }
    return list;
}

// Every float pair empty (low == high at a value no test point has), so
// in mode 1 only the pairs a case opens can keep a point.
Pairs allFloatPairsEmpty(Pairs open = {})
{
    Pairs pairs;
    for (int k = 0; k < 6; ++k)
        pairs[k] = {-12345, -12345};
    // The opened pairs go in last to replace the empty ranges; written first, they would be
    // emptied again.
    for (const auto& [k, range] : open)
        pairs[k] = range;
    return pairs;
}

Pairs allIntPairsEmpty()
{
    // 7..7 keeps the value 7 alone, which the default intensity 100 and confidence 500 both miss.
    // Pairs 3 to 6 keep their defaults, which is harmless for a point with two int fields.
    return {{0, {7, 7}}, {1, {7, 7}}, {2, {7, 7}}};
}

TestPoint point(std::function<void(TestPoint&)> change = {})
{
    TestPoint p;
    // Calling an empty std::function would throw std::bad_function_call, so point() without an
    // argument returns the defaults.
    if (change)
        change(p);
    return p;
}

TEST(FilterModel, CasesOfModesRangesAndFields)
{
    struct Case {
        const char* name;
        bool enabled;
        int mode;
        // Pairs that replace the defaults; an empty map leaves all default limits in force.
        Pairs floats, ints;
        TestPoint p;
        bool hidden;
    };
    // Bounds are inclusive, and a low above the high wraps for ints too: {60000, 10} hides 500,
    // which is neither at least 60000 nor at most 10. Most mode 1 cases empty the other pairs,
    // because one default pair is enough to keep a point. Azimuth 180 against {350, 10} shows both
    // sides: hidden when the rest is empty, shown when the defaults remain.
    const Case cases[] = {
        {"disabled shows a far point", false, 0, {}, {}, point([](TestPoint& p) { p.distance = 5000; }), false},
        {"disabled shows in any mode", false, 2, {}, {}, point(), false},
        {"defaults show a plain point", true, 0, {}, {}, point(), false},
        {"distance above 1000", true, 0, {}, {}, point([](TestPoint& p) { p.distance = 1000.5f; }), true},
        {"distance exactly 1000", true, 0, {}, {}, point([](TestPoint& p) { p.distance = 1000; }), false},
        {"negative distance", true, 0, {}, {}, point([](TestPoint& p) { p.distance = -0.1f; }), true},
        {"x beyond 1000", true, 0, {}, {}, point([](TestPoint& p) { p.x = 1000.5f; }), true},
        {"z beyond -1000", true, 0, {}, {}, point([](TestPoint& p) { p.z = -1000.5f; }), true},
        {"intensity 256", true, 0, {}, {}, point([](TestPoint& p) { p.intensity = 256; }), true},
        {"intensity exactly 255", true, 0, {}, {}, point([](TestPoint& p) { p.intensity = 255; }), false},
        {"confidence never hides by default", true, 0, {}, {}, point([](TestPoint& p) { p.confidence = 65535; }), false},
        // A sector across 0: (350, 10) keeps 350..360 and 0..10.
        {"wrapped sector hides 180", true, 0, {{0, {350, 10}}}, {}, point([](TestPoint& p) { p.azimuth = 180; }), true},
        {"wrapped sector hides just past 10", true, 0, {{0, {350, 10}}}, {}, point([](TestPoint& p) { p.azimuth = 10.01f; }), true},
        {"wrapped sector shows 10", true, 0, {{0, {350, 10}}}, {}, point([](TestPoint& p) { p.azimuth = 10; }), false},
        {"wrapped sector shows 350", true, 0, {{0, {350, 10}}}, {}, point([](TestPoint& p) { p.azimuth = 350; }), false},
        {"wrapped sector shows 5", true, 0, {{0, {350, 10}}}, {}, point([](TestPoint& p) { p.azimuth = 5; }), false},
        {"wrapped sector shows 355", true, 0, {{0, {350, 10}}}, {}, point([](TestPoint& p) { p.azimuth = 355; }), false},
        {"equal bounds show the value", true, 0, {{2, {5, 5}}}, {}, point([](TestPoint& p) { p.distance = 5; }), false},
        {"equal bounds hide others", true, 0, {{2, {5, 5}}}, {}, point([](TestPoint& p) { p.distance = 5.001f; }), true},
        {"NaN value passes mode 0", true, 0, {}, {}, point([](TestPoint& p) { p.azimuth = kNaN; }), false},
        {"NaN bound is ignored in mode 0", true, 0, {{0, {kNaN, 10}}}, {}, point([](TestPoint& p) { p.azimuth = 180; }), false},
        {"int pair compares signed: -5..70000", true, 0, {}, {{0, {-5, 70000}}}, point([](TestPoint& p) { p.intensity = 65535; }), false},
        {"int pair 300..400 hides 299", true, 0, {}, {{0, {300, 400}}}, point([](TestPoint& p) { p.intensity = 299; }), true},
        {"int pair 300..400 hides 401", true, 0, {}, {{0, {300, 400}}}, point([](TestPoint& p) { p.intensity = 401; }), true},
        {"int pair 300..400 shows 400", true, 0, {}, {{0, {300, 400}}}, point([](TestPoint& p) { p.intensity = 400; }), false},
        {"wrapped int pair", true, 0, {}, {{1, {60000, 10}}}, point([](TestPoint& p) { p.confidence = 500; }), true},
        {"weight pair is not read without the field", true, 0, {}, {{2, {0, 10}}}, point([](TestPoint& p) { p.intensity = 11; }), false},
        {"mode 1 defaults keep a point", true, 1, {}, {}, point(), false},
        {"mode 1 with every pair empty hides", true, 1, allFloatPairsEmpty(), allIntPairsEmpty(), point(), true},
        {"mode 1 wrapped sector keeps 355", true, 1, allFloatPairsEmpty({{0, {350, 10}}}), allIntPairsEmpty(),
         point([](TestPoint& p) { p.azimuth = 355; }), false},
        {"mode 1 wrapped sector keeps 5", true, 1, allFloatPairsEmpty({{0, {350, 10}}}), allIntPairsEmpty(),
         point([](TestPoint& p) { p.azimuth = 5; }), false},
        {"mode 1 sector misses 180, nothing else keeps", true, 1, allFloatPairsEmpty({{0, {350, 10}}}), allIntPairsEmpty(),
         point([](TestPoint& p) { p.azimuth = 180; }), true},
        {"mode 1 sector misses 180, later pair keeps", true, 1, {{0, {350, 10}}}, {},
         point([](TestPoint& p) { p.azimuth = 180; }), false},
        {"mode 1 an int pair keeps", true, 1, allFloatPairsEmpty(), {{0, {0, 255}}, {1, {7, 7}}}, point(), false},
        {"mode 1 NaN value is never kept", true, 1, allFloatPairsEmpty({{0, {-360, 360}}}), allIntPairsEmpty(),
         point([](TestPoint& p) { p.azimuth = kNaN; }), true},
        {"mode 1 NaN bound is ignored", true, 1, allFloatPairsEmpty({{0, {kNaN, 360}}}), allIntPairsEmpty(), point(), true},
        {"mode 2 hides everything", true, 2, {}, {}, point(), true},
        {"mode -1 hides everything", true, -1, {}, {}, point(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterModel model;
        // setFilter leaves the mode alone, so the mode can be set first.
        model.setFilterMode(c.mode);
        model.setFilter(c.enabled, floatList(c.floats), intList(c.ints));
        EXPECT_EQ(model.filterProcess(c.p), c.hidden);
    }
}

TEST(FilterModel, WeightFactorIsReadWhereThePointHasOne)
{
    FilterModel model;
    // Only int pair 2 is narrowed, so a weight of 10 on the inclusive bound stays visible and 11
    // is hidden.
    model.setFilter(true, floatList({}), intList({{2, {0, 10}}}));
    WeightedPoint p;
    p.weight = 10;
    EXPECT_FALSE(model.filterProcess(p));
    p.weight = 11;
    EXPECT_TRUE(model.filterProcess(p));
    // Each accepted call replaces both lists whole, which puts pair 2 back to its default instead
    // of leaving it at 0..10.
    model.setFilter(true, floatList({}), intList({}));
    p.weight = 255;
    EXPECT_FALSE(model.filterProcess(p)) << "0..255 by default never hides a weight";
}

TEST(FilterModel, WrongListLengthsAreReportedAndIgnored)
{
    FilterModel model;
    // Both lists differ from the defaults, so applying either of them would show in the
    // comparisons below.
    QVariantList eleven = floatList({{2, {1, 2}}});
    eleven.removeLast();
    testing::internal::CaptureStdout();
    // The int list has the right length, yet a wrong float list keeps it from being applied too.
    model.setFilter(true, eleven, intList({{0, {1, 2}}}));
    // Reading the captured text also ends the capture, so the second half has to start its own.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "setFilter ERROR: setFilter size mismatch (float_limits_)\n");
    // The enabled flag is taken over even when the lists are refused.
    EXPECT_TRUE(model.filterEnabled());
    EXPECT_EQ(model.floatLimits(), zelto::nimbulo::DEFAULT_FLOAT_LIMITS);
    EXPECT_EQ(model.intLimits(), zelto::nimbulo::DEFAULT_INT_LIMITS);

    QVariantList thirteen = intList({});
    thirteen.removeLast();
    testing::internal::CaptureStdout();
    model.setFilter(false, floatList({{2, {1, 2}}}), thirteen);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "setFilter ERROR: setFilter size mismatch (int_limits_)\n");
    EXPECT_FALSE(model.filterEnabled());
    // The reverse case is not symmetric: a wrong int list leaves the float list in force, here
    // pair 2 in entries 4 and 5.
    EXPECT_EQ(model.floatLimits()[4], 1.f) << "the float list was applied";
    EXPECT_EQ(model.floatLimits()[5], 2.f);
    EXPECT_EQ(model.intLimits(), zelto::nimbulo::DEFAULT_INT_LIMITS);

    // A value that is no number counts as 0.
    QVariantList texts = floatList({});
    // Entry 5 is the upper distance bound. The text does not make the call refuse the list; it
    // turns that bound into 0.
    texts[5] = QStringLiteral("far");
    model.setFilter(true, texts, intList({}));
    EXPECT_EQ(model.floatLimits()[5], 0.f);
}

TEST(FilterModel, ResetKeepsTheMode)
{
    FilterModel model;
    model.setFilterMode(1);
    // The flag and both lists are moved away from the values expected after reset, so a reset that
    // did nothing would fail.
    model.setFilter(true, floatList({{0, {1, 2}}}), intList({{0, {1, 2}}}));
    model.reset();
    EXPECT_EQ(model.filterMode(), 1);
    EXPECT_FALSE(model.filterEnabled());
    EXPECT_EQ(model.floatLimits(), zelto::nimbulo::DEFAULT_FLOAT_LIMITS);
    EXPECT_EQ(model.intLimits(), zelto::nimbulo::DEFAULT_INT_LIMITS);
}

// The scenes pass JavaScript arrays.
TEST(FilterModel, ScriptArraysSetTheLimits)
{
    // Declared before the engine, so that the engine and its wrapper for the model are destroyed
    // first.
    FilterModel model;
    QQmlEngine engine;
    // An object without a parent that is passed to newQObject would otherwise belong to
    // JavaScript, and the garbage collector could delete this stack object.
    QQmlEngine::setObjectOwnership(&model, QQmlEngine::CppOwnership);
    engine.globalObject().setProperty("filter", engine.newQObject(&model));
    // The property write and the method call work only while both are known to the meta-object
    // system. The value of the last expression, the array, becomes the result.
    const QJSValue result = engine.evaluate(
        "filter.filterMode = 1;"
        "filter.setFilter(true, [-10, 10, -360, 360, 0, 1000, -1000, 1000, -1000, 1000, -1000, 1000],"
        "                 [0, 200, 0, 65535, 0, 255, 0, 65535, 0, 65535, 0, 65535, 0, 65535]);"
        "[filter.filterEnabled, filter.filterMode]");
    // evaluate returns a script exception as an error value. Stopping here prints its text instead
    // of confusing failures further down.
    ASSERT_FALSE(result.isError()) << result.toString().toStdString();
    EXPECT_TRUE(result.property(0).toBool());
    EXPECT_EQ(result.property(1).toInt(), 1);
    EXPECT_EQ(model.floatLimits()[0], -10.f);
    EXPECT_EQ(model.intLimits()[1], 200);
}

} // namespace
