// The sequence-loss log: gaps are losses, a step back is the sender counting
// afresh.
#include <default/family/sequence_log.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace zelto::nimbulo;

namespace {

// The message handler is a plain function and can carry no state, so the list it fills is global;
// while this is null, messages are dropped.
QStringList* g_lines = nullptr;

void keep(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtDebugMsg && g_lines)
        g_lines->append(text);
}

} // namespace

TEST(SequenceLog, GapsAreLossesAndAStepBackIsARestart)
{
    struct Case {
        const char* what;
        std::vector<std::uint32_t> sequences;
        QStringList tails; // what each line ends with
        std::vector<std::uint32_t> steps;
    };
    // The expected loss is the whole step: 11 to 15 gives 4, though three numbers are absent.
    // Steps are taken modulo 2^32, so 4294967290 to 3 counts 6 up to 0 and 3 more, 9 in all.
    const Case cases[] = {
        {"consecutive and repeated", {10, 11, 11, 12}, {}, {0, 1, 0, 1}},
        {"a gap", {10, 11, 15}, {"current_udp_sequence  15  pkt_loss  4"}, {0, 1, 4}},
        {"a restart at 0", {399, 400, 0, 1}, {"current_udp_sequence  0  restarted_after  400"}, {0, 1, 0, 1}},
        {"one back", {50, 49}, {"current_udp_sequence  49  restarted_after  50"}, {0, 0}},
        {"the wrap from the top", {4294967295u, 0, 1}, {}, {0, 1, 1}},
        {"a gap across the wrap", {4294967290u, 3}, {"current_udp_sequence  3  pkt_loss  9"}, {0, 9}},
    };
    const QtMessageHandler previous = qInstallMessageHandler(keep);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList lines;
        g_lines = &lines;
        // A fresh log for each case: its first sequence has no predecessor and must give step 0.
        SequenceLog log;
        std::vector<std::uint32_t> steps;
        for (std::uint32_t s : c.sequences)
            steps.push_back(log.note(0, s, zelto::Time{}));
        // Reset before the checks, because a failing ASSERT_EQ leaves the function and destroys
        // the list this points to.
        g_lines = nullptr;
        EXPECT_EQ(steps, c.steps);
        // Equal sizes are required here, as the loop below indexes both lists.
        ASSERT_EQ(lines.size(), c.tails.size()) << lines.join('\n').toStdString();
        for (int i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].endsWith(c.tails[i])) << lines[i].toStdString();
    }
    qInstallMessageHandler(previous);
}
