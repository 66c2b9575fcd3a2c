#pragma once

#include "../default_export.h"

#include <Core/category.h>
#include <Core/functor.h>
#include <zelto/lirvan_parser.h>

#include <cstdint>

namespace zelto::nimbulo {

// What the auto-detecting capture and stream loaders share: the SDK parser
// that recognises a datagram's model and keeps one routing handler per
// stack, and the category instance whose sub-instances are the stacks.
class NIMBULO_DEFAULT_EXPORT DetectingLoaderBase : public Functor {
    Q_OBJECT

public:
    explicit DetectingLoaderBase(QObject* parent = nullptr) : Functor(parent) {}

    LirvanParser& sdkParser() { return parser_; }
    Category::Instance* topInstance() const { return qobject_cast<Category::Instance*>(parent()); }

protected:
    // Routes a datagram to its model's stack; true when one took it (the
    // stacks' tree then changed).
    bool route(const std::uint8_t* data, std::uint32_t length, int port)
    {
        if (parser_.parse(data, length, port) != 0)
            return false;
        if (Category::Instance* top = topInstance())
            emit top->changed();
        return true;
    }

    LirvanParser parser_;
};

} // namespace zelto::nimbulo
