#pragma once

#include "core_export.h"

#include <QEnableSharedFromThis>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QThread>

namespace zelto::nimbulo {

// A processing node: the unit of work that task graphs run. Nodes are created
// by class name through the meta-object system and owned by their category
// instance through shared pointers; a thread that runs a node holds a share
// of it, so the node outlives whatever still runs it.
class NIMBULO_CORE_EXPORT Functor : public QObject, public QEnableSharedFromThis<Functor> {
    Q_OBJECT
    Q_PROPERTY(QList<zelto::nimbulo::Functor*> successors READ successors)

public:
    Q_INVOKABLE explicit Functor(QObject* parent);
    Q_INVOKABLE Functor();
    ~Functor() override;

    virtual void operator()();

    Q_INVOKABLE void run();
    Q_INVOKABLE void addSuccessor(zelto::nimbulo::Functor* successor);

    QList<Functor*> successors() const;

private:
    QList<Functor*> successors_;
};

// Shared ownership of a QObject that may also have a Qt parent: the last
// reference deletes it on its own thread (deferred when released elsewhere).
// Owners un-parent such objects before releasing them, so a Qt parent never
// deletes an object that someone still shares.
template <class T>
QSharedPointer<T> makeSharedObject(T* object)
{
    return QSharedPointer<T>(object, [](T* o) {
        if (o->thread() == QThread::currentThread() || o->thread() == nullptr)
            delete o;
        else
            o->deleteLater();
    });
}

// Drops the owner's shared reference to an object that is also the owner's
// Qt child. It is un-parented first, so that the owner's death cannot delete
// it under its other holders; the last reference deletes it.
template <class T>
void releaseShared(QSharedPointer<T>& object, const QObject* owner)
{
    if (object && object->parent() == owner)
        object->setParent(nullptr);
    object.reset();
}

} // namespace zelto::nimbulo

Q_DECLARE_METATYPE(QList<zelto::nimbulo::Functor*>)
