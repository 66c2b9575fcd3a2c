#include "default_pcap_net_loader.h"

#include "default_stacks.h"
#include "routing.h"

#include <algorithm>

namespace zelto::nimbulo {

DefaultPcapNetLoader::DefaultPcapNetLoader(QObject* parent)
    : Functor(parent), toggle_(new InputNetToggle(this))
{
    toggle_->setProductModelName(QStringLiteral("Default"));
    toggle_->setExts({QStringLiteral("pcap")});
    toggle_->setDefaultPort(2368);
    DefaultStacks::installHandlers(parser_, [this](auto tag, const std::uint8_t* data, std::uint32_t length, int port) {
        using Stack = typename decltype(tag)::type;
        return routing::routeStream<Stack>(topInstance(), this, toggle_.data(), data, length, port);
    });
}

DefaultPcapNetLoader::~DefaultPcapNetLoader() = default;

InputNetToggle* DefaultPcapNetLoader::inputNetToggle() const
{
    return toggle_.data();
}

Category::Instance* DefaultPcapNetLoader::topInstance() const
{
    return qobject_cast<Category::Instance*>(parent());
}

void DefaultPcapNetLoader::operator()()
{
    QSharedPointer<NetSource> source = toggle_->netSource();
    if (!source)
        return;
    const int length = std::clamp(source->packetLength, 0, int(source->packet.size()));
    if (length == 0)
        return;
    if (parser_.parse(source->packet.data(), std::uint32_t(length), source->udpPort) == 0)
        if (Category::Instance* top = topInstance())
            emit top->changed();
}

} // namespace zelto::nimbulo
