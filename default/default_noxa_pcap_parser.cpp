/*
 * Sets up the Noxa frame store and moves its corrections between file and display. Parsing builds
 * a separate table, and the returned commit installs it under frameMutex before the signals go
 * out.
 */
#include "default_noxa_pcap_parser.h"

#include "noxa_calibration.h"

#include <memory>
#include <mutex>

namespace zelto::nimbulo {

DefaultNoxaPcapFrameRenderBuffer::DefaultNoxaPcapFrameRenderBuffer(QObject* parent)
    : PcapFrameRenderBufferCore(parent)
{
    setColorMode(6);
    setColorModeSplitWindow(5);
    // parseCorrections passes this count to the parser, so it must be set before the import below.
    status_.channelCount = NoxaTraits::kDefaultChannels;
    // A missing default leaves the built-in corrections.
    importCorrectionsFile(defaultNoxaCorrectionsPath());
}

// Stopped while this class's overrides still exist; they are gone once the base destructors run.
DefaultNoxaPcapFrameRenderBuffer::~DefaultNoxaPcapFrameRenderBuffer() { stopRetriever(); }

QString DefaultNoxaPcapFrameRenderBuffer::status()
{
    if (!statusOn())
        return QString();
    return QStringLiteral("Return Mode: ") + echo().echoName() + QStringLiteral("\t\t") + fileName() +
           QStringLiteral("\t");
}

PcapCorrectionsFrameRenderBufferBase::Commit DefaultNoxaPcapFrameRenderBuffer::parseCorrections(QTextStream& in)
{
    auto copy = std::make_shared<NoxaCorrections>(
        parseNoxaCorrections(in, calibration.corrections, int(status_.channelCount)));
    return [this, copy] {
        {
            std::lock_guard<std::mutex> lock(frameMutex());
            calibration.corrections = *copy;
        }
        // The lock's scope has ended, so a slot may take frameMutex itself.
        emit renderStateChanged();
        emit channelModelChanged();
    };
}

bool DefaultNoxaPcapFrameRenderBuffer::writeCorrections(const QString& path)
{
    return writeNoxaCorrections(path, calibration.corrections, int(status_.channelCount));
}

} // namespace zelto::nimbulo
