#include "default_registration.h"

#include "default_pcap_file_loader.h"
#include "default_pcap_net_loader.h"
#include "default_stacks.h"

#include <Core/registration.h>

extern "C" void regist_classes()
{
    using namespace zelto::nimbulo;
    for (const QMetaObject* meta : {&DefaultPcapFileLoader::staticMetaObject, &DefaultPcapNetLoader::staticMetaObject})
        Registration::regist(QString::fromLatin1(meta->className()), meta);
    DefaultStacks::registerClasses();
}
