/*
 * Builds a loader and a producer whose toggles and buffers are their QObject children, and
 * registers the plugin's functor classes by name.
 */
#include "test_plugin.h"

#include <Core/registration.h>

namespace zelto::nimbulo {

TestFileLoader::TestFileLoader(QObject* parent)
    : Functor(parent), toggle_(new InputFileToggle(this)), clip_(new TestClip(this))
{
    toggle_->setExts({QStringLiteral("test")});
}

void TestFileLoader::operator()()
{
    // Claims the toggle's source, as the stacks' loaders do.
    if (!toggle_->fileSource())
        return;
    // On a first claim source_ is null, so the toggle is left empty and a repeated run returns
    // early above.
    std::swap(source_, toggle_->fileSource());
    source_->setParent(this);
    clip_->source = source_.data();
}

TestProducer::TestProducer(QObject* parent)
    : Functor(parent),
      toggle_(new TimeCursorToggle(this)),
      track_(new TrackBuffer(this)),
      render_(new TestRenderBuffer(this)),
      writable_(new TestRenderBuffer(this)),
      plain_(new QObject(this))
{
}

} // namespace zelto::nimbulo

extern "C" void regist_classes()
{
    using namespace zelto::nimbulo;
    // className() includes the namespace, so the keys read like "zelto::nimbulo::TestFileLoader".
    for (const QMetaObject* mo : {&TestFileLoader::staticMetaObject, &TestProducer::staticMetaObject,
                                  &TestNoConstructor::staticMetaObject})
        Registration::regist(QString::fromLatin1(mo->className()), mo);
}
