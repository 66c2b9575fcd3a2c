#pragma once

#include "default/default_export.h"
#include "default/dorvo_protocol.h"

#include <Core/functor.h>

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>

namespace zelto::nimbulo {

// Carries a sensor's calibration in and out of recordings as one Dorvo
// corrections response frame.
class NIMBULO_DEFAULT_EXPORT Metadata : public Functor {
    Q_OBJECT
    Q_PROPERTY(int dorvoConnectionError READ dorvoConnectionError WRITE setDorvoConnectionError NOTIFY
                   dorvoConnectionErrorChanged)

public:
    // Fills the array with the calibration bytes; false when there is nothing to store.
    using ProduceFunction = std::function<bool(QByteArray&)>;

    Q_INVOKABLE Metadata(zelto::nimbulo::Metadata::ProduceFunction produce,
                         zelto::nimbulo::DorvoCallback import, QObject* parent = nullptr);
    Q_INVOKABLE explicit Metadata(QObject* parent = nullptr);
    ~Metadata() override;

    // Builds the frame; *out points at it until the next call or the
    // object's end. Returns its size, 0 when there is nothing to store.
    std::uint32_t format(char** out);
    void load(char* data, std::size_t length);

    int dorvoConnectionError() const;
    void setDorvoConnectionError(int code);

signals:
    void dorvoConnectionErrorChanged();

private:
    ProduceFunction produce_;
    DorvoCallback import_;
    std::atomic<int> connection_error_{0};
    QByteArray frame_;
};

} // namespace zelto::nimbulo
