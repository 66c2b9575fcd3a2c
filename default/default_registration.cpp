#include "default_registration.h"

#include "default_lirvanEvro_pcap_file_loader.h"
#include "default_lirvanEvro_pcap_net_loader.h"
#include "default_lirvanEvro_pcap_parser.h"
#include "default_lirvanEvro_pcap_producer.h"
#include "default_pcap_file_loader.h"
#include "default_pcap_net_loader.h"

#include <Core/registration.h>

namespace {

template <class... Classes>
void regist()
{
    (zelto::nimbulo::Registration::regist(QString::fromLatin1(Classes::staticMetaObject.className()),
                                          &Classes::staticMetaObject),
     ...);
}

} // namespace

extern "C" void regist_classes()
{
    using namespace zelto::nimbulo;
    // Each stack: file loader, net loader, producer, parser.
    regist<DefaultPcapFileLoader, DefaultPcapNetLoader>();
    regist<DefaultLirvanEvroPcapFileLoader, DefaultLirvanEvroPcapNetLoader, DefaultLirvanEvroPcapProducer,
           DefaultLirvanEvroPcapParser>();
}
