/*
 * Passes the Qt parent of the network clip and its loader on to their shared cores.
 */
#include "default_lirvanEvro_pcap_net_loader.h"

namespace zelto::nimbulo {

DefaultLirvanEvroPcapNetBuffer::DefaultLirvanEvroPcapNetBuffer(QObject* parent) : LirvanEvroNetBufferCore(parent) {}

DefaultLirvanEvroPcapNetLoader::DefaultLirvanEvroPcapNetLoader(QObject* parent) : LirvanEvroNetLoaderCore(parent) {}

} // namespace zelto::nimbulo
