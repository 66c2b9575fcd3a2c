/*
 * Passes the Qt parent on to the shared file loader core.
 */
#include "default_lirvanEvro_pcap_file_loader.h"

namespace zelto::nimbulo {

DefaultLirvanEvroPcapFileLoader::DefaultLirvanEvroPcapFileLoader(QObject* parent) : PcapFileLoaderCore(parent) {}

} // namespace zelto::nimbulo
