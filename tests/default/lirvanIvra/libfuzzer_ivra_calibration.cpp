// Coverage-guided: the LirvanIvra calibration readers. Each input is read
// as a binary file and as a sensor's reply as it is, and, so that mutations
// get past the trailers, as a binary file whose trailer is made to fit and
// as a direction CSV given a fitting trailer. Whatever a reader takes must
// stay within the array and hold finite values. The readers parse into one
// reused record (a record is ten grids of the whole array) and their log
// lines go nowhere, so an input costs its parsing, not its allocation.
#include <default/lirvanIvra_calibration.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QtGlobal>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

using namespace zelto;
using namespace zelto::nimbulo;

const LirvanIvraCorrections& current()
{
    static const auto c = std::make_unique<LirvanIvraCorrections>();
    return *c;
}

IvraStorage& storage()
{
    static IvraStorage room;
    return room;
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Checks an accepted update, then hands its record back as the room of the
// next read.
void expectSound(IvraCalibrationUpdate&& u)
{
    if (!u)
        return;
    struct GiveBack {
        IvraCalibrationUpdate& u;
        ~GiveBack() { storage() = std::move(u.corrections); }
    } giveBack{u};
    if (u.counts.channels == 0 || u.counts.channels > LirvanIvra::kRows || u.counts.columns == 0 ||
        u.counts.columns > LirvanIvra::kColumns)
        std::abort();
    const LirvanIvraCorrections& c = *u.corrections;
    for (unsigned r = 0; r < LirvanIvra::kRows; r += 7)
        for (unsigned k = 0; k < LirvanIvra::kColumns; k += 5)
            if (!(std::fabs(c.azimuth[r][k]) <= 360.0f) || !(std::fabs(c.elevation[r][k]) <= 360.0f) ||
                !std::isfinite(c.directionX[r][k]) || !std::isfinite(c.directionY[r][k]) ||
                !std::isfinite(c.directionZ[r][k]) || !std::isfinite(c.anglePixels(r, k).x) ||
                !std::isfinite(c.vectorPixels(r, k).azimuth))
                std::abort();
}

template <class F>
void guarded(F&& f)
{
    try {
        expectSound(f());
    } catch (const std::invalid_argument&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const IvraCounts counts;
    guarded([&] { return readIvraBinary(bytes, true, current(), "importCorrectionDatFile", &storage()); });
    expectSound(
        importIvraCorrectionsData(bytes.constData(), std::size_t(bytes.size()), current(), counts, &storage()));
    if (bytes.size() >= 32) {
        const QByteArray body = bytes.left(bytes.size() - 32);
        const QByteArray fitted = body + QCryptographicHash::hash(body, QCryptographicHash::Sha256);
        guarded([&] { return readIvraBinary(fitted, false, current(), "importCorrectionDatData", &storage()); });
    }
    const QByteArray text = bytes + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    guarded([&] { return readIvraDirections(text, current(), counts, "checkHashOfData", &storage()); });
    return 0;
}
