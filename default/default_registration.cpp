/*
 * Registers the plug-in's node classes with the host by their Qt class names, in three groups: the
 * two detecting loaders, the routed model stacks, and the folder stack.
 */
#include "default_registration.h"

#include "default_pcap_file_loader.h"
#include "default_pcap_net_loader.h"
#include "default_pcd_file_loader.h"
#include "default_pcd_folder_router.h"
#include "default_pcd_parser.h"
#include "default_stacks.h"

#include <Core/registration.h>

// C linkage keeps the symbol name unmangled, so it can be looked up by this plain name.
extern "C" void regist_classes()
{
    using namespace zelto::nimbulo;
    // className() includes the namespace, so the key is zelto::nimbulo::DefaultPcapFileLoader.
    for (const QMetaObject* meta : {&DefaultPcapFileLoader::staticMetaObject, &DefaultPcapNetLoader::staticMetaObject})
        Registration::regist(QString::fromLatin1(meta->className()), meta);
    DefaultStacks::registerClasses();
    // The point-cloud folder stack, which no capture routing builds.
    for (const QMetaObject* meta : {&DefaultPcdFolderRouter::staticMetaObject, &DefaultPcdFileLoader::staticMetaObject,
                                    &DefaultPcdProducer::staticMetaObject, &DefaultPcdParser::staticMetaObject})
        Registration::regist(QString::fromLatin1(meta->className()), meta);
}
