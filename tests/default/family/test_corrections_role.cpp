// A store whose calibration is a corrections file only: it offers the
// corrections' invokables and none of the firing-time files', and an import
// commits only a whole good file.

#include "test_stack.h"

#include <default/family/calibrated_frame_render_buffer.h>

#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace zelto::nimbulo;

namespace {

// Builds a store on the corrections-only base and drives it mostly by method name through Qt's
// meta-object system. An import parses the text into a private copy and returns a commit that
// installs it, so a file that throws while being parsed changes nothing. An export writes the same
// one-number-a-line text, which the last import reads back.
struct CorrectionsOnlyTraits : TestModelTraits {
    using FrameRenderBufferBase = PcapCorrectionsFrameRenderBufferBase;
};

// The corrections are one number a line; a line that is not one refuses
// the file.
class CorrectionsOnlyBuffer : public PcapFrameRenderBufferCore<CorrectionsOnlyTraits> {
public:
    QVector<int> values{7};
    QString source() override { return QString(); }

protected:
    // For "4\nfive\n" the 4 reaches only the copy before the second line throws, so no commit is
    // returned and values stays as it was.
    Commit parseCorrections(QTextStream& in) override
    {
        auto copy = std::make_shared<QVector<int>>();
        while (!in.atEnd()) {
            bool ok = false;
            // A blank line is refused too, since toInt() reports failure on empty text.
            const int v = in.readLine().toInt(&ok);
            if (!ok)
                throw std::invalid_argument("not a number");
            copy->push_back(v);
        }
        // An empty file never enters the loop, so it needs its own refusal.
        if (copy->isEmpty())
            throw std::invalid_argument("empty");
        // The closure shares ownership of the copy, which keeps it alive after this method
        // returns; it also holds this, so it must run while the buffer exists.
        return [this, copy] { values = *copy; };
    }
    bool writeCorrections(const QString& path) override
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Text))
            return false;
        // Declared after the file and so destroyed first, which flushes its text while the file is
        // still open.
        QTextStream out(&f);
        for (int v : values)
            out << v << "\n";
        return true;
    }
};

bool write(const QString& path, const char* text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Text) && f.write(text) >= 0;
}

} // namespace

TEST(CorrectionsRole, OffersTheCorrectionsFileOnly)
{
    const QMetaObject& corrections = PcapCorrectionsFrameRenderBufferBase::staticMetaObject;
    const QMetaObject& calibrated = PcapCalibratedFrameRenderBufferBase::staticMetaObject;
    for (const char* m : {"importCorrectionsFile(QString)", "exportCorrectionsFile(QUrl)"}) {
        EXPECT_GE(corrections.indexOfMethod(m), 0) << m;
        EXPECT_GE(calibrated.indexOfMethod(m), 0) << m;
    }
    for (const char* m : {"importFiretimesFile(QString)", "exportFiretimesFile(QUrl)", "setFiretimeCorrectionState(bool)"}) {
        // indexOfMethod() gives -1 for a signature the class does not have.
        EXPECT_LT(corrections.indexOfMethod(m), 0) << m;
        EXPECT_GE(calibrated.indexOfMethod(m), 0) << m;
    }
}

TEST(CorrectionsRole, ImportsWholeFilesAndExports)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    CorrectionsOnlyBuffer frb;
    const QString good = dir.filePath("good.txt"), bad = dir.filePath("bad.txt"), out = dir.filePath("out.txt");
    ASSERT_TRUE(write(good, "1\n2\n3\n"));
    ASSERT_TRUE(write(bad, "4\nfive\n"));

    bool ok = false;
    // invokeMethod() tells only whether the call was made; the import's own verdict arrives in ok.
    ASSERT_TRUE(QMetaObject::invokeMethod(&frb, "importCorrectionsFile", Q_RETURN_ARG(bool, ok), Q_ARG(QString, good)));
    EXPECT_TRUE(ok);
    EXPECT_EQ(frb.values, (QVector<int>{1, 2, 3}));

    // A refused file leaves the last good one.
    ASSERT_TRUE(QMetaObject::invokeMethod(&frb, "importCorrectionsFile", Q_RETURN_ARG(bool, ok), Q_ARG(QString, bad)));
    EXPECT_FALSE(ok);
    EXPECT_EQ(frb.values, (QVector<int>{1, 2, 3}));

    ASSERT_TRUE(QMetaObject::invokeMethod(&frb, "exportCorrectionsFile", Q_RETURN_ARG(bool, ok), Q_ARG(QString, out)));
    EXPECT_TRUE(ok);
    // Overwritten after the export, so the 1, 2, 3 expected at the end can only come from the
    // exported file.
    frb.values = {0};
    QString text = "9\n";
    QTextStream in(&text);
    EXPECT_TRUE(frb.importCorrectionsFile(in));
    EXPECT_EQ(frb.values, (QVector<int>{9}));
    ASSERT_TRUE(QMetaObject::invokeMethod(&frb, "importCorrectionsFile", Q_RETURN_ARG(bool, ok), Q_ARG(QString, out)));
    EXPECT_EQ(frb.values, (QVector<int>{1, 2, 3}));

    // No firing-time file behind the role either.
    EXPECT_LT(frb.metaObject()->indexOfMethod("importFiretimesFile(QString)"), 0);
}
