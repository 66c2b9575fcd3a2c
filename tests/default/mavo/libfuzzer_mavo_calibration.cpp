// Coverage-guided: the Mavo calibration readers. An input that starts like
// a binary file (0xEE) goes to the binary and sensor-reply readers, as it
// came and with its digest made to hold, any
// other to the text corrections and firing-time readers; whatever a reader
// takes then drives the decoders of both models over fixed datagrams.
#include "mavo_packets.h"

#include <default/mavo_calibration.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTextStream>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void mavoFuzzRequire(bool ok)
{
    if (!ok)
        std::abort();
}

// Datagrams of a two-mirror and of both closed-form layouts.
const std::vector<std::vector<std::uint8_t>>& mavoFuzzDatagrams()
{
    static const std::vector<std::vector<std::uint8_t>> datagrams = {
        mavo_test::make({3, 16, 15, 4}, 3), mavo_test::make({4, 32, 8, 8}, 4), mavo_test::make({5, 32, 8, 8}, 5),
        mavo_test::make({6, 32, 8, 8, 2}, 6), mavo_test::make({7, 32, 1, 8}, 7)};
    return datagrams;
}

void mavoFuzzDecode(const zelto::MavoCorrections& k)
{
    auto c = std::make_unique<zelto::MavoCalibration>();
    c->corrections = k;
    c->corrections.onLoadCorrections();
    for (std::uint8_t echo : {0, 2}) {
        zelto::MavoStatus status;
        status.displayedEcho = echo;
        for (const auto& d : mavoFuzzDatagrams()) {
            const unsigned slotCount = zelto::MavoModel::pointsIn(d.data(), std::uint32_t(d.size()));
            zelto::MavoModel::decode(*c, status, d.data(), std::uint32_t(d.size()), 0,
                                     [&](int, int slot, const zelto::MavoPointInfo&) {
                                         mavoFuzzRequire(slot >= 0 && unsigned(slot) < slotCount);
                                     });
        }
    }
}

const QString& mavoFuzzFolder()
{
    static const QString folder = [] {
        // In the run's working folder (the build tree under the test command).
        const QString f = QDir::currentPath() + QStringLiteral("/fuzz-mavo-calibration");
        QDir().mkpath(f);
        return f;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zelto::nimbulo;
    if (size == 0)
        return 0;
    if (data[0] == 0xEE) {
        // The input as it came, and with a digest that holds appended, so
        // that mutations reach the counts behind the hash check.
        QByteArray signedInput(reinterpret_cast<const char*>(data), int(size));
        signedInput += QCryptographicHash::hash(signedInput, QCryptographicHash::Sha256);
        for (const QByteArray& bytes : {QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)),
                                        signedInput}) {
            zelto::MavoCorrections k;
            if (importMavoCorrectionsDat(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                         std::size_t(bytes.size()), k)) {
                mavoFuzzRequire(k.minorVersion >= 1 && k.minorVersion <= 4);
                mavoFuzzRequire(k.adjustCount <= zelto::MavoCorrections::kAdjust);
                QByteArray again;
                mavoFuzzRequire(exportMavoCorrectionsData(k, again));
                mavoFuzzDecode(k);
            }
        }
        zelto::MavoCorrections reply;
        const QString defaultPath = mavoFuzzFolder() + QStringLiteral("/default_Mavo.dat");
        QFile::remove(defaultPath);
        if (importMavoCorrectionsReply(reinterpret_cast<const char*>(data), (unsigned long)size, reply, 64,
                                       defaultPath))
            mavoFuzzDecode(reply);
        return 0;
    }
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    {
        QByteArray text = bytes;
        QTextStream in(&text, QIODevice::ReadOnly);
        zelto::MavoCorrections k;
        if (importMavoCorrectionsText(in, k, size % 2 ? 64 : 509)) {
            for (std::size_t i = 0; i < k.azimuth.size(); ++i)
                mavoFuzzRequire(std::isfinite(k.azimuth[i]) && std::isfinite(k.elevation[i]));
            mavoFuzzDecode(k);
        }
    }
    const QString path = mavoFuzzFolder() + QStringLiteral("/firetimes.csv");
    {
        QFile f(path);
        mavoFuzzRequire(f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size());
    }
    zelto::MavoFiretimes firetimes;
    (void)importMavoFiretimesFile(path, firetimes);
    return 0;
}
