#include "default_lirvanHulo_pcap_parser.h"

#include "family/calibration_file.h"

#include <QFile>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace zelto::nimbulo {

const MirrorGeometry& lirvanHuloDefaultGeometry()
{
    static const MirrorGeometry g = [] {
        const auto corrections = std::make_unique<LirvanHuloCorrections>();
        return LirvanHulo::geometry(*corrections);
    }();
    return g;
}

// The monitored quantities the 4.9 packets carried, by their index.
int fillLirvanHuloMonitor(const LirvanHuloStatus& status, MonitorInfoDisplay* rows, int capacity)
{
    int n = 0;
    for (int id = 0; id < 256 && n < capacity; ++id) {
        const auto v = status.monitorValues[std::size_t(id)];
        if (!v.valid)
            continue;
        MonitorInfoDisplay& r = rows[n++];
        r.id = id;
        r.name = QString::number(id);
        r.value = int(v.value);
    }
    return n;
}

DefaultLirvanHuloPcapFrameRenderBuffer::DefaultLirvanHuloPcapFrameRenderBuffer(QObject* parent)
    : MirrorFieldCorrectionsCore(parent)
{
    connect(this, &MirrorFieldFrameRenderBufferBase::frameSpanChanged, this,
            &DefaultLirvanHuloPcapFrameRenderBuffer::fieldNumChanged);
    readDefaultCorrections();
}

void DefaultLirvanHuloPcapFrameRenderBuffer::setIntensityMapping(bool on)
{
    if (on == intensityMapping())
        return;
    changeCorrections([on](LirvanHuloCorrections& next) {
        next.intensityMapping = on;
        return true;
    });
}

bool DefaultLirvanHuloPcapFrameRenderBuffer::importChannelConfigFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    return importChannelConfigFile(in);
}

bool DefaultLirvanHuloPcapFrameRenderBuffer::importChannelConfigFile(QTextStream& in)
{
    // A table is a few kilobytes; more is no channel configuration.
    constexpr qint64 kLargest = 1 << 20;
    const QString text = in.read(kLargest + 1);
    if (text.size() > kLargest) {
        std::cerr << "channel config file is too large" << std::endl;
        return false;
    }
    LirvanHuloChannelConfig config;
    std::vector<int> channels;
    std::string why;
    if (!LirvanHulo::parseChannelConfig(text.toStdString(), config, channels, &why)) {
        std::cerr << why << std::endl;
        return false;
    }
    changeCorrections([&](LirvanHuloCorrections& next) {
        next.channelConfig = config;
        next.channelList = channels;
        next.channelConfigEnabled = true;
        return true;
    });
    return true;
}

bool DefaultLirvanHuloPcapFrameRenderBuffer::exportChannelConfigFile(const QString& path)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(frameMutex());
        text = LirvanHulo::writeChannelConfig(calibration.corrections.channelConfig);
    }
    if (!writeFileWhole(path, QByteArray::fromStdString(text))) {
        std::cerr << kOpenFileError << std::endl;
        return false;
    }
    return true;
}

} // namespace zelto::nimbulo
