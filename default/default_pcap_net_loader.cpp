/*
 * Recognizes the model behind a live stream from one probe packet and routes the stream to that
 * model's stack. The toggle supplies the source, the inherited route() offers the packet to the
 * handlers installed in the constructor, and a handler passes the stream on with its type.
 */
#include "default_pcap_net_loader.h"

#include "default_stacks.h"
#include "routing.h"

#include <algorithm>

namespace zelto::nimbulo {

DefaultPcapNetLoader::DefaultPcapNetLoader(QObject* parent)
    : DetectingLoaderBase(parent), toggle_(new InputNetToggle(this))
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

void DefaultPcapNetLoader::operator()()
{
    QSharedPointer<NetSource> source = toggle_->netSource();
    if (!source)
        return;
    // Bounds the stated length by the bytes really held: 1500 stated with 1206 stored gives 1206,
    // and a negative length gives 0 and ends the call.
    const int length = std::clamp(source->packetLength, 0, int(source->packet.size()));
    if (length == 0)
        return;
    route(source->packet.data(), std::uint32_t(length), source->udpPort);
}

} // namespace zelto::nimbulo
