/*
 * Finds out which model recorded a capture file and passes the file on to that model's stack. The
 * constructor installs one handler set for the listed stacks in the parser; operator() then feeds
 * the parser packets from the chosen file until one is accepted or the probe limit is reached.
 */
#include "default_pcap_file_loader.h"

#include "default_stacks.h"
#include "routing.h"

#include <Core/category.h>
#include <zelto/pcap_loader.h>

#include <QDebug>

namespace zelto::nimbulo {

DefaultPcapFileLoader::DefaultPcapFileLoader(QObject* parent)
    : DetectingLoaderBase(parent), toggle_(new InputFileToggle(this))
{
    toggle_->setExts({QStringLiteral("pcap")});
    DefaultStacks::installHandlers(parser_, [this](auto tag, const std::uint8_t* data, std::uint32_t length, int port) {
        using Stack = typename decltype(tag)::type;
        // The tag carries the stack only as a type, so one generic lambda serves all the listed
        // models.
        return routing::routeCapture<Stack>(topInstance(), this, toggle_.data(), data, length, port);
    });
}

DefaultPcapFileLoader::~DefaultPcapFileLoader() = default;

InputFileToggle* DefaultPcapFileLoader::inputFileToggle() const
{
    return toggle_.data();
}

void DefaultPcapFileLoader::operator()()
{
    QSharedPointer<FileSource> source = toggle_->fileSource();
    if (!source || source->isDir)
        return;
    PcapLoader reader;
    if (reader.load(source->path.toLocal8Bit().toStdString()) != 0) {
        qDebug() << "after pcap_streamer load failed";
        return;
    }
    // Captures the local reader by reference, which holds because reader and callback are used
    // only within this call.
    reader.callback([this, &reader](const std::uint8_t* data, std::uint32_t length) {
        return parser_.parse(data, length, reader.distinationPort());
    });
    for (int attempt = 0; attempt < kProbePackets; ++attempt) {
        if (reader.next() == 0) {
            if (Category::Instance* top = topInstance())
                emit top->changed();
            return;
        }
    }
}

} // namespace zelto::nimbulo
