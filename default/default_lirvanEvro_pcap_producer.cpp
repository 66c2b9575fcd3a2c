/*
 * Passes the Qt parent on to the shared producer core.
 */
#include "default_lirvanEvro_pcap_producer.h"

namespace zelto::nimbulo {

DefaultLirvanEvroPcapProducer::DefaultLirvanEvroPcapProducer(QObject* parent) : PcapProducerCore(parent) {}

} // namespace zelto::nimbulo
