/*
 * Wraps the producer's calibration bytes in a Dorvo response header for a recording, and hands
 * recorded bytes back to the importer. The two directions share no buffer: format() rebuilds
 * frame_ on a successful produce, while load() reports a refusal through the connection error.
 */
#include "default/metadata.h"

#include <QDebug>

namespace zelto::nimbulo {

Metadata::Metadata(ProduceFunction produce, DorvoCallback import, QObject* parent)
    : Functor(parent), produce_(std::move(produce)), import_(std::move(import))
{
}

Metadata::Metadata(QObject* parent) : Functor(parent) {}

Metadata::~Metadata() = default;

std::uint32_t Metadata::format(char** out)
{
    // Without a producer there is nothing to store.
    QByteArray payload;
    if (!produce_ || !produce_(payload))
        return 0;
    const auto n = std::uint32_t(payload.size());
    std::uint8_t header[dorvo::kHeaderSize] = {dorvo::kMagic0, dorvo::kMagic1, dorvo::kGetCorrections, 0};
    // The length field counts the payload alone, while the return value adds the header: 100
    // payload bytes store 100 and return 100 + kHeaderSize.
    dorvo::writeBe32(header + 4, n);
    frame_.clear();
    frame_.reserve(int(dorvo::kHeaderSize) + payload.size());
    frame_.append(reinterpret_cast<const char*>(header), int(dorvo::kHeaderSize));
    frame_.append(payload);
    *out = frame_.data();
    return n + std::uint32_t(dorvo::kHeaderSize);
}

void Metadata::load(char* data, std::size_t length)
{
    // Without an importer a load is refused like bytes the importer rejects.
    if (import_ && import_(data, length)) {
        qDebug() << "Load corrections metadata success" << Qt::endl;
        return;
    }
    setDorvoConnectionError(1);
    qDebug() << "Load corrections metadata fail";
}

int Metadata::dorvoConnectionError() const
{
    return connection_error_.load();
}

void Metadata::setDorvoConnectionError(int code)
{
    // Stored before the signal so a directly connected slot reads the new code.
    connection_error_.store(code);
    emit dorvoConnectionErrorChanged();
}

} // namespace zelto::nimbulo
