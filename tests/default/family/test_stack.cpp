#include "test_stack.h"

#include <default/default_pcap_file_loader.h>

#include <Core/category.h>
#include <Core/registration.h>

#include <QJsonArray>
#include <QJsonObject>

namespace zelto::nimbulo {

std::vector<std::uint8_t> testPacket(std::uint16_t azimuth, std::uint64_t timeUs, std::uint8_t lasers,
                                     std::uint8_t blocks)
{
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

void DefaultTestModelPcapParser::operator()()
{
    if (takeSkip())
        return;
    frb_->runs += 1;
    frb_->lastBatch.clear();
    if (!packets_)
        return;
    frb_->lastBatch.resize(packets_->size());
    for (const auto& p : packets_->ring())
        frb_->lastBatch.at(std::size_t(p.index)) = std::uint64_t(toUs(p.time.time_since_epoch()));
    packets_->clear();
}

void registerTestStack()
{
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
