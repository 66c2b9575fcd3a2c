/*
 * Checks how EchoModel turns a one-byte return mode code into a name and a list of titles, and
 * when it reports that the titles changed. The first test runs a table of codes, each on a new
 * model, so no case depends on the code set before it. The other two attach a QSignalSpy before
 * they write, so its count covers just the writes of that test.
 */
#include <default/echo_model.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using zelto::nimbulo::EchoModel;

TEST(EchoModel, NamesAndTitlesOfEveryCode)
{
    struct Case {
        std::uint8_t code;
        // Matters for 0x3B alone in this table: false gives "last & first", true gives "first &
        // last".
        bool firstThenLast;
        QString name;
        QStringList titles;
    };
    const Case cases[] = {
        {0x00, false, "0x0", {"Any"}},
        {0x33, false, "first", {"Any"}},
        {0x34, false, "second", {"Any"}},
        {0x35, false, "third", {"Any"}},
        {0x36, false, "forth", {"Any"}},
        {0x37, false, "strongest", {"Any"}},
        {0x38, false, "last", {"Any"}},
        {0x39, false, "last & strongest", {"Any", "Last", "Strongest"}},
        {0x3A, false, "first & second", {"Any", "First", "Second"}},
        {0x3B, false, "last & first", {"Any", "Last", "First"}},
        {0x3B, true, "first & last", {"Any", "First", "Last"}},
        {0x3C, false, "first & strongest", {"Any", "First", "Strongest"}},
        {0x3D, false, "first & last & strongest", {"Any", "First", "Last", "Strongest"}},
        {0x3E, false, "strongest & second", {"Any", "strongest", "second"}},
        {0x3F, false, "0x3f", {"Any"}},
        {0x40, false, "#1 & #2 & #3", {"Any", "#1", "#2", "#3"}},
        {0xAB, false, "0xab", {"Any"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        EchoModel model;
        model.setFirstAndLastOrder(c.firstThenLast);
        model.setReturnModeInfo(c.code);
        EXPECT_EQ(model.echoName(), c.name);
        EXPECT_EQ(model.echoTitles(), c.titles);
        // Reading through the Qt property as well catches a declaration that no longer matches the
        // getter.
        EXPECT_EQ(model.property("echoTitles").toStringList(), c.titles);
    }
}

TEST(EchoModel, TitlesSignalOnlyOnAChange)
{
    EchoModel model;
    QSignalSpy spy(&model, &EchoModel::echoTitlesChanged);
    model.setReturnModeInfo(0);
    EXPECT_EQ(spy.count(), 0) << "a new model already holds code 0";
    model.setReturnModeInfo(0x39);
    model.setReturnModeInfo(0x39);
    // The second 0x39 leaves the titles equal, so two writes give one signal.
    EXPECT_EQ(spy.count(), 1);
    model.setReturnModeInfo(0x37);
    EXPECT_EQ(spy.count(), 2);
}

TEST(EchoModel, DisplayModeIsWrittenSilently)
{
    EchoModel model;
    QSignalSpy spy(&model, &EchoModel::echoTitlesChanged);
    EXPECT_EQ(model.echoDisplayMode(), 0);
    // setProperty returns true only for a declared property; an unknown name would become a
    // dynamic property and give false.
    EXPECT_TRUE(model.setProperty("echoDisplayMode", 2));
    EXPECT_EQ(model.echoDisplayMode(), 2);
    EXPECT_EQ(model.property("echoDisplayMode").toInt(), 2);
    EXPECT_EQ(spy.count(), 0);
}

} // namespace
