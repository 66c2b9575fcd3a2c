/*
 * Produces import cases as data: the method to invoke, a file it must accept and files it must
 * refuse. Lambdas generate rows for any number of channels, and most refused files are a valid run
 * of rows one channel short with a single faulty line added, so the fault lies in that line.
 * Corrections come first in the returned list, and callers may index them there; firing times
 * follow on request. transformImport() stands apart and returns one case for its caller to append.
 */
#pragma once
// The corrections and firing-time files of the spinning Lirvan heads, with
// good and refused cases, for the conformance suite of each such head.

#include "conformance_support.h"

#include <default/family/channel_calibration.h>

#include <QByteArray>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <vector>

namespace conformance {

// `lasers` channels are drawn; firing times are listed only where they move
// the drawn points.
inline std::vector<CalibrationImport> headCalibrationImports(const char* lidarName, int lasers,
                                                             bool firetimesMovePoints)
{
    // An array rather than a pointer, so that sizeof counts the zero bytes inside; a plain
    // C-string conversion would stop at the first.
    static const char kPng[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10";
    // Files of `lines` channels from channel 1.
    const auto corrections = [](int lines, double elevation0, double azimuthStep) {
        QByteArray out = "Channel,Elevation,Azimuth\n";
        for (int c = 1; c <= lines; ++c)
            out += QByteArray::number(c) + "," + QByteArray::number(elevation0 + c) + "," +
                   QByteArray::number(azimuthStep * c) + "\n";
        return out;
    };
    const auto firetimes = [](int lines, double step) {
        QByteArray out = "Channel,Firetime(us)\n";
        for (int c = 1; c <= lines; ++c)
            out += QByteArray::number(c) + "," + QByteArray::number(0.75 + step * (c - 1)) + "\n";
        return out;
    };
    // One row short, leaving the last channel for each case to fill. These angles differ from the
    // good file's on every channel.
    const QByteArray otherCorrections = corrections(lasers - 1, -14.0, -0.1);
    const QByteArray otherFiretimes = firetimes(lasers - 1, 2.5);
    const QByteArray last = QByteArray::number(lasers);

    CalibrationImport channels;
    channels.invokable = "importCorrectionsFile";
    // Channel 1 gets elevation -15.5 and azimuth 0.125; channel 32 gets 15.5 and 4.
    channels.good = corrections(lasers, -16.5, 0.125);
    channels.defaultFile = zelto::nimbulo::defaultCorrectionsPath(lidarName);
    // 1e39 fits a double but not a float, and 129 is the channel out of range whatever `lasers`
    // is. The 128 generated rows plus "5,1,1" make 129 lines, with channel 5 listed twice. The
    // second binary splits its literal because the E of "ELF" would otherwise be read as part of
    // the hex escape.
    channels.bad = {
        {"not a number", otherCorrections + last + ",nan,0\n"},
        {"infinite", otherCorrections + last + ",1,inf\n"},
        {"beyond a float", otherCorrections + last + ",1e39,0\n"},
        {"angle beyond a turn", otherCorrections + last + ",1,-360.5\n"},
        {"channel beyond the head", otherCorrections + "129,1,1\n"},
        {"channel not a number", otherCorrections + "x,1,1\n"},
        {"two fields", otherCorrections + last + ",1\n"},
        {"empty line", otherCorrections + "\n" + last + ",1,1\n"},
        {"more lines than channels", corrections(128, -14.0, -0.1) + "5,1,1\n"},
        {"binary", QByteArray(kPng, sizeof kPng - 1)},
        {"binary without a line break", QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16)},
        {"header only", "Channel,Elevation,Azimuth\n"},
    };
    if (!firetimesMovePoints)
        return {channels};

    CalibrationImport times;
    times.invokable = "importFiretimesFile";
    times.good = firetimes(lasers, 2.0);
    // 6e35 is still within a float's range, so the case is about the period and not overflow.
    times.bad = {
        {"not a number", otherFiretimes + last + ",nan\n"},
        {"infinite", otherFiretimes + last + ",inf\n"},
        {"firing time beyond a frame period", otherFiretimes + last + ",6e35\n"},
        {"negative firing time beyond a frame period", otherFiretimes + last + ",-600000.5\n"},
        {"channel beyond the head", otherFiretimes + "129,1\n"},
        {"one field", otherFiretimes + last + "\n"},
        {"header only", "Channel,Firetime(us)\n"},
    };
    // Firing times move points only with the correction on.
    times.prepare = [](QObject* frb) {
        // Starts false, so the last check passes only if the method itself returned true;
        // invokeMethod's own result says just that the call was made.
        bool on = false;
        EXPECT_TRUE(QMetaObject::invokeMethod(frb, "setFiretimeCorrectionState", Qt::DirectConnection,
                                              Q_RETURN_ARG(bool, on), Q_ARG(bool, true)));
        EXPECT_TRUE(on);
    };
    return {channels, times};
}

// The coordinate-transform file of the heads that move their points by one.
inline CalibrationImport transformImport()
{
    CalibrationImport m;
    m.invokable = "importCoordinateTransformFile";
    // The identity with a 1 ending its first row.
    m.good = "1 0 0 1\n0 1 0 0\n0 0 1 0\n0 0 0 1\n";
    m.bad = {{"a fifth line", m.good + "0 0 0 1\n"},
             {"two blanks", "1  0 0 1\n"},
             {"not finite", "1 0 0 inf\n"},
             {"flat", "1 0 0 0\n0 1 0 0\n0 0 0 0\n"}};
    return m;
}

} // namespace conformance
