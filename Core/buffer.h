#pragma once

#include "core_export.h"

#include <QObject>
#include <QString>

namespace zelto::nimbulo {

// Data that a processing node holds and exposes as a read-only property.
class NIMBULO_CORE_EXPORT Buffer : public QObject {
    Q_OBJECT

public:
    explicit Buffer(QObject* parent = nullptr);
};

// A buffer that a QML scene draws with the file that `source` names.
class NIMBULO_CORE_EXPORT RenderBuffer : public Buffer {
    Q_OBJECT
    Q_PROPERTY(QString source READ source NOTIFY sourceChanged)
    Q_PROPERTY(bool controlSelected READ controlSelected WRITE setControlSelected NOTIFY
                   controlSelectedChanged)

public:
    explicit RenderBuffer(QObject* parent = nullptr);

    virtual QString source() = 0;
    bool controlSelected() const { return controlSelected_; }

signals:
    void controlSelectedChanged();
    void sourceChanged();

public slots:
    void setControlSelected(bool selected);

private:
    bool controlSelected_ = false;
};

} // namespace zelto::nimbulo
