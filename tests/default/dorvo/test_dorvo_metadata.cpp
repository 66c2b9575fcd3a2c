// The calibration frame written into recordings and loaded back from them.
#include <default/dorvo_protocol.h>
#include <default/channel_config_retriever.h>
#include <default/corrections_retriever.h>
#include <default/firetimes_retriever.h>
#include <default/metadata.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

using zelto::nimbulo::Metadata;
namespace dorvo = zelto::nimbulo::dorvo;

// Pins the frame layout and both directions of Metadata. format asks the first callback for a
// payload and puts an 8-byte header before it; load hands raw bytes to the second callback.
// Failure shows as a 0 from format and as dorvoConnectionError 1 from load. The last test checks
// that the classes can be built from their meta-objects alone.
TEST(DorvoWire, RequestsAreTheHeaderAloneWithZeroLength)
{
    const auto req = dorvo::request(dorvo::kGetChannelConfig);
    const std::array<std::uint8_t, 8> expected = {0x47, 0x74, 0xA8, 0, 0, 0, 0, 0};
    EXPECT_EQ(req, expected);
    // Four different bytes with the top bit set, so a swapped byte order or a lost high bit would
    // show.
    const std::uint8_t be[4] = {0x81, 0x02, 0x03, 0x04};
    EXPECT_EQ(dorvo::readBe32(be), 0x81020304u);
}

TEST(DorvoMetadata, FormatBuildsACorrectionsResponseFrame)
{
    // An empty payload still gives a full frame of 8 bytes with length 0. 70000 is 0x00011170,
    // which needs more than the two low bytes of the length field.
    for (const QByteArray& payload : {QByteArray("abc"), QByteArray(), QByteArray(70000, 'z')}) {
        Metadata m([payload](QByteArray& out) { out = payload; return true; },
                   [](char*, std::size_t) { return true; });
        char* out = nullptr;
        const std::uint32_t n = m.format(&out);
        ASSERT_EQ(n, std::uint32_t(payload.size() + 8));
        ASSERT_NE(out, nullptr);
        const auto* b = reinterpret_cast<const std::uint8_t*>(out);
        EXPECT_EQ(b[0], 0x47);
        EXPECT_EQ(b[1], 0x74);
        EXPECT_EQ(b[2], 0x05);
        EXPECT_EQ(b[3], 0x00);
        EXPECT_EQ(dorvo::readBe32(b + 4), std::uint32_t(payload.size()));
        EXPECT_EQ(QByteArray(out + 8, payload.size()), payload);
    }
}

TEST(DorvoMetadata, ASecondFormatReplacesTheFrameAndNothingToStoreGivesZero)
{
    int calls = 0;
    Metadata m(
        [&calls](QByteArray& out) {
            ++calls;
            // The third call refuses, which drives the zero-return path after two good frames.
            if (calls == 3)
                return false;
            out = calls == 1 ? QByteArray("first") : QByteArray("second!");
            return true;
        },
        {});
    char* out = nullptr;
    // 8 header bytes plus the 5 of "first" make 13; "second!" has 7 and makes 15.
    ASSERT_EQ(m.format(&out), 13u);
    ASSERT_EQ(m.format(&out), 15u);
    EXPECT_EQ(QByteArray(out + 8, 7), QByteArray("second!"));
    // A marker address that is compared but never dereferenced. It shows that a format returning 0
    // leaves the caller's pointer alone.
    char* untouched = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(m.format(&untouched), 0u);
    EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));

    // With no callbacks at all, format takes the same zero path instead of calling an empty
    // function.
    Metadata empty;
    EXPECT_EQ(empty.format(&untouched), 0u);
    EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
}

TEST(DorvoMetadata, LoadHandsTheBytesOverAndARefusalSetsErrorOne)
{
    QByteArray seen;
    bool accept = true;
    Metadata m({}, [&](char* data, std::size_t length) {
        seen = QByteArray(data, int(length));
        return accept;
    });
    QSignalSpy spy(&m, &Metadata::dorvoConnectionErrorChanged);
    EXPECT_EQ(m.dorvoConnectionError(), 0);

    QByteArray bytes("calibration");
    m.load(bytes.data(), std::size_t(bytes.size()));
    EXPECT_EQ(seen, bytes);
    EXPECT_EQ(m.dorvoConnectionError(), 0);
    EXPECT_EQ(spy.count(), 0);

    accept = false;
    m.load(bytes.data(), std::size_t(bytes.size()));
    EXPECT_EQ(m.dorvoConnectionError(), 1);
    EXPECT_EQ(spy.count(), 1);

    // The same value again still signals; so does the stacks' "nothing to show".
    m.setDorvoConnectionError(1);
    m.setProperty("dorvoConnectionError", -1);
    // One signal from the refused load, one from setting 1 again and one from the property write
    // of -1.
    EXPECT_EQ(spy.count(), 3);
    EXPECT_EQ(m.dorvoConnectionError(), -1);

    Metadata empty;
    // A missing load callback counts as a refusal, so the error becomes 1.
    empty.load(bytes.data(), std::size_t(bytes.size()));
    EXPECT_EQ(empty.dorvoConnectionError(), 1);
}

// Category instances create nodes by class name with a parent.
TEST(DorvoClasses, AreCreatableThroughTheMetaObjectSystem)
{
    QObject parent;
    for (const QMetaObject* mo :
         {&zelto::nimbulo::CorrectionsRetriever::staticMetaObject, &zelto::nimbulo::ChannelConfigRetriever::staticMetaObject,
          &zelto::nimbulo::FireTimesRetriever::staticMetaObject, &Metadata::staticMetaObject}) {
        SCOPED_TRACE(mo->className());
        // newInstance finds only constructors marked Q_INVOKABLE with a matching signature, and
        // returns null otherwise.
        QObject* created = mo->newInstance(Q_ARG(QObject*, &parent));
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->parent(), &parent);
        EXPECT_GE(mo->indexOfProperty("dorvoConnectionError"), 0);
        // Deleting the child also detaches it from parent, so parent's destructor does not delete
        // it again.
        delete created;
    }
}
