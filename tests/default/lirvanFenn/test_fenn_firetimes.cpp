// LirvanFenn firing-time files ("Channel,Firetime(us)", 128 channels) through
// the channel tables every head reads, into and out of the LirvanFenn
// firing-time record.
#include <default/family/channel_calibration.h>
#include <zelto/lirvan_fenn.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

using namespace zelto;
using namespace zelto::nimbulo;

// Runs generated CSV texts through parseChannelFiretimes, checking either the stored times or the
// exact exception text, then sends a filled record through writeChannelFiretimes and back. The
// type check lets parsed values be assigned to the record and compared with it directly.
static_assert(std::is_same_v<decltype(LirvanFennFiretimes::firetime), ChannelValues>,
              "the record holds what the channel tables read and write");

namespace {

QByteArray lines(int from, int to, const char* extra = "")
{
    // This header is 21 bytes with its newline; the blank-line case relies on that when mid(21)
    // drops the second header before joining two blocks.
    QByteArray text = "Channel,Firetime(us)\n";
    for (int c = from; c <= to; ++c)
        text += QByteArray::number(c) + "," + QByteArray::number(0.25 * c) + "\n";
    return text + extra;
}

} // namespace

TEST(LirvanFennFiretimes, GoodAndBadFiles)
{
    struct Case {
        const char* name;
        QByteArray text;
        const char* refusal; // null: imports
    };
    const Case cases[] = {
        {"128 channels", lines(1, 128), nullptr},
        {"a line naming channel 0 is ignored", lines(0, 128), nullptr},
        {"a blank line is skipped", lines(1, 64, "   \n") + lines(65, 128).mid(21), nullptr},
        {"channel 129", lines(1, 129), "Invalid input file! -- idx error"},
        {"a channel number alone", lines(1, 4, "5\n"), "Invalid input file!"},
        {"not a number", lines(1, 4, "5,fast\n"), "Invalid input file!"},
        {"a firing time beyond any frame", lines(1, 4, "5,1e9\n"), "Invalid input file!"},
        {"129 valid lines", lines(1, 128, "7,1\n"), "Invalid input file!"},
        // A header alone is no calibration: the record keeps its times.
        {"the header alone", "Channel,Firetime(us)\n", "Invalid input file!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTextStream in(c.text);
        if (!c.refusal) {
            LirvanFennFiretimes record;
            record.firetime = parseChannelFiretimes(in);
            // Channel 1 lands at index 0 (0.25 * 1) and channel 128 at index 127 (0.25 * 128 =
            // 32). A stored channel 0 row would shift or overwrite these.
            EXPECT_FLOAT_EQ(record.firetime[0], 0.25f);
            EXPECT_FLOAT_EQ(record.firetime[127], 32.0f);
            continue;
        }
        try {
            parseChannelFiretimes(in);
            // Without this, a bad file that parses quietly would pass the test.
            ADD_FAILURE() << "imported";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.refusal);
        }
    }
}

TEST(LirvanFennFiretimes, ExportReadsBackTheSameTimes)
{
    QTemporaryDir dir;
    LirvanFennFiretimes record;
    // Times run from 0.125 to 46.625 and repeat every 32 channels. All are multiples of 1/8, exact
    // in a float, so the exact comparison below can hold after a trip through decimal text.
    for (int c = 0; c < LirvanFennFiretimes::kChannels; ++c)
        record.firetime[std::size_t(c)] = 1.5f * float(c % 32) + 0.125f;
    const QString path = dir.filePath("firetimes.csv");
    ASSERT_TRUE(writeChannelFiretimes(path, record.firetime, LirvanFennFiretimes::kChannels));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QByteArray text = file.readAll();
    // One header line plus 128 channel rows, the last also ending in a newline.
    EXPECT_EQ(text.count('\n'), 129);
    EXPECT_TRUE(text.startsWith("Channel,Firetime(us)\n1,0.125\n"));
    QTextStream in(text);
    EXPECT_EQ(parseChannelFiretimes(in), record.firetime);
}
