/*
 * Gives nodes an empty default operator, which run() calls virtually, and a successor list that
 * keeps call order and duplicates.
 */
#include "functor.h"

namespace zelto::nimbulo {

namespace {
// Initialised during static initialisation, before nodes are created by name.
const int registerTypes = [] {
    qRegisterMetaType<Functor*>();
    qRegisterMetaType<QList<Functor*>>();
    return 0;
}();
} // namespace

Functor::Functor(QObject* parent) : QObject(parent) {}

Functor::Functor() : QObject(nullptr) {}

Functor::~Functor() = default;

void Functor::operator()() {}

void Functor::run()
{
    (*this)();
}

void Functor::addSuccessor(Functor* successor)
{
    successors_.append(successor);
}

QList<Functor*> Functor::successors() const
{
    return successors_;
}

} // namespace zelto::nimbulo
