#pragma once

// The list of routed models, walked by the plug-in's registration and by
// both auto-detecting loaders: a new model is one entry.

#include "file_loader.h"
#include "net_loader.h"
#include "parser.h"
#include "producer.h"

#include <Core/registration.h>
#include <zelto/lirvan_parser.h>

#include <QString>

#include <type_traits>

namespace zelto::nimbulo {

template <class T>
struct ModelTag {
    using type = T;
};

// What the routing needs of a model's descriptor, checked where the list is
// used rather than at the first odd template error.
// A stack of one file per frame (a folder) has no packets: no stream
// loader, no recogniser rows, no packet type or check.
template <class M>
constexpr bool kPacketStack = !std::is_same_v<typename M::Input, FilePerFrame>;

template <class M>
constexpr bool checkDescriptor()
{
    static_assert(std::is_base_of_v<PcapFileLoaderBase, typename M::FileLoader>,
                  "FileLoader is a family file loader");
    static_assert(std::is_base_of_v<PcapProducerBase, typename M::Producer>, "Producer is a family producer");
    static_assert(std::is_base_of_v<PcapParserBase, typename M::Parser>, "Parser is a family parser");
    static_assert(M::kLidarName[0] != '\0', "a stack has a name");
    if constexpr (kPacketStack<M>) {
        static_assert(std::is_base_of_v<PcapNetLoaderBase, typename M::NetLoader>,
                      "NetLoader is a family stream loader");
        static_assert(std::size(M::kModels) > 0, "a stack takes at least one recogniser row");
    }
    return true;
}

template <class... Models>
struct StackList {
    static_assert((checkDescriptor<Models>() && ...));

    template <class F>
    static void forEach(F&& f)
    {
        (f(ModelTag<Models>{}), ...);
    }

    // Registers the node classes of every stack with the core.
    static void registerClasses()
    {
        forEach([](auto tag) {
            using M = typename decltype(tag)::type;
            registerNode<typename M::FileLoader>();
            if constexpr (kPacketStack<M>)
                registerNode<typename M::NetLoader>();
            registerNode<typename M::Producer>();
            registerNode<typename M::Parser>();
        });
    }

    // Installs handler(tag, data, length, port) for every recogniser row of
    // every stack.
    template <class Handler>
    static void installHandlers(LirvanParser& parser, Handler handler)
    {
        forEach([&](auto tag) {
            using M = typename decltype(tag)::type;
            if constexpr (kPacketStack<M>)
                for (LirvanModel model : M::kModels)
                    parser.callback(model, [handler, tag](const std::uint8_t* data, std::uint32_t length, int port) {
                        return handler(tag, data, length, port);
                    });
        });
    }

private:
    template <class C>
    static void registerNode()
    {
        Registration::regist(QString::fromLatin1(C::staticMetaObject.className()), &C::staticMetaObject);
    }
};

} // namespace zelto::nimbulo
