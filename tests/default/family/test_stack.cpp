/*
 * Makes the made-up sensor's datagrams, describes its point table and registers the stack built on
 * it. The parser's call operator copies the times of the waiting batch into its frame render
 * buffer before it hands over to the family's parser, so a test can compare what came in with what
 * was drawn. Registration takes two steps: the classes by their meta-objects, then the categories
 * that refer to them.
 */
#include "test_stack.h"

#include <default/default_pcap_file_loader.h>
#include <default/family/point_columns.h>

#include <Core/category.h>
#include <Core/registration.h>

#include <QJsonArray>
#include <QJsonObject>

namespace zelto::nimbulo {

std::vector<std::uint8_t> testPacket(std::uint16_t azimuth, std::uint64_t timeUs, std::uint8_t lasers,
                                     std::uint8_t blocks)
{
    // Zero-filled, so byte 3 and the padding need no code of their own.
    std::vector<std::uint8_t> p(TestModelTraits::kLength, 0);
    p[0] = 0xEE;
    p[1] = 0xFF;
    p[2] = 'T';
    storeLE16(p.data() + 4, azimuth);
    p[6] = lasers;
    p[7] = blocks;
    storeLE64(p.data() + 8, timeUs);
    return p;
}

QVector<ColumnAttribute> TestModelTraits::pointColumns(const Point* points, const int* rows)
{
    using P = TestModelPoint;
    return {pointColumn(QStringLiteral("Ch"), points, rows, [](const P& p) { return p.channel; },
                        [](const P& p) { return int(p.channel); }),
            pointColumn(QStringLiteral("Azi(deg)"), points, rows, &P::azimuth, 3),
            pointColumn(QStringLiteral("x(m)"), points, rows, &P::x, 3)};
}

void DefaultTestModelPcapParser::operator()()
{
    DefaultTestModelPcapFrameRenderBuffer* frb = frameRenderBuffer();
    // A skipped run leaves the count and the noted batch as they were, yet the base operator below
    // is still called.
    if (!skip()) {
        frb->runs += 1;
        frb->lastBatch.clear();
        if (DefaultTestModelPcapPacketBuffer* packets = packetBuffer()) {
            // Sized first because the entries are placed by their index; at() throws if an index
            // is not below the ring's size.
            frb->lastBatch.resize(packets->size());
            for (const auto& p : packets->ring())
                frb->lastBatch.at(std::size_t(p.index)) = std::uint64_t(toUs(p.time.time_since_epoch()));
        }
    }
    PcapParserCore::operator()();
}

void registerTestStack()
{
    // className() includes the namespace, whereas the JSON below gives short names and states the
    // namespace once.
    for (const QMetaObject* mo :
         {&DefaultPcapFileLoader::staticMetaObject, &DefaultTestModelPcapFileLoader::staticMetaObject,
          &DefaultTestModelPcapProducer::staticMetaObject, &DefaultTestModelPcapParser::staticMetaObject})
        Registration::regist(QString::fromLatin1(mo->className()), mo);
    const QJsonObject file{
        {"namespace", "zelto::nimbulo::"},
        {"categories",
         QJsonArray{QJsonObject{{"DefaultCategory", QJsonObject{{"init", true},
                                                              {"functors", QJsonArray{"DefaultPcapFileLoader"}}}}},
                    QJsonObject{{"DefaultTestModelPcapCategory",
                                 QJsonObject{{"functors", QJsonArray{"DefaultTestModelPcapProducer",
                                                                    "DefaultTestModelPcapParser"}}}}}}}};
    const auto categories = Category::loadCategories(file);
    for (auto it = categories.begin(); it != categories.end(); ++it)
        Registration::regist(it.key(), it.value());
}

} // namespace zelto::nimbulo
