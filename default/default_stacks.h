#pragma once

// The routed models: one entry per stack.

#include "default_lirvanBelk_pcap_file_loader.h"
#include "default_lirvanBelk_pcap_net_loader.h"
#include "default_lirvanBelk_pcap_parser.h"
#include "default_lirvanBelk_pcap_producer.h"
#include "default_lirvanDask_pcap_file_loader.h"
#include "default_lirvanDask_pcap_net_loader.h"
#include "default_lirvanDask_pcap_parser.h"
#include "default_lirvanDask_pcap_producer.h"
#include "default_lirvanEvro_pcap_file_loader.h"
#include "default_lirvanEvro_pcap_net_loader.h"
#include "default_lirvanEvro_pcap_parser.h"
#include "default_lirvanEvro_pcap_producer.h"
#include "default_lirvanKelo_pcap_file_loader.h"
#include "default_lirvanKelo_pcap_net_loader.h"
#include "default_lirvanKelo_pcap_parser.h"
#include "default_lirvanKelo_pcap_producer.h"
#include "default_lirvanFenn_pcap_file_loader.h"
#include "default_lirvanFenn_pcap_net_loader.h"
#include "default_lirvanFenn_pcap_parser.h"
#include "default_lirvanFenn_pcap_producer.h"
#include "default_lirvanHulo_pcap_file_loader.h"
#include "default_lirvanHulo_pcap_net_loader.h"
#include "default_lirvanHulo_pcap_parser.h"
#include "default_lirvanHulo_pcap_producer.h"
#include "default_lirvanLunt_pcap_file_loader.h"
#include "default_lirvanLunt_pcap_net_loader.h"
#include "default_lirvanLunt_pcap_parser.h"
#include "default_lirvanLunt_pcap_producer.h"
#include "default_lirvanIvra_pcap_file_loader.h"
#include "default_lirvanIvra_pcap_net_loader.h"
#include "default_lirvanIvra_pcap_parser.h"
#include "default_lirvanIvra_pcap_producer.h"
#include "default_fmcw_pcap_file_loader.h"
#include "default_fmcw_pcap_net_loader.h"
#include "default_fmcw_pcap_parser.h"
#include "default_fmcw_pcap_producer.h"
#include "default_lirvanSuvo_pcap_file_loader.h"
#include "default_lirvanSuvo_pcap_net_loader.h"
#include "default_lirvanSuvo_pcap_parser.h"
#include "default_lirvanSuvo_pcap_producer.h"
#include "default_mavo_pcap_file_loader.h"
#include "default_mavo_pcap_net_loader.h"
#include "default_mavo_pcap_parser.h"
#include "default_mavo_pcap_producer.h"
#include "default_noxa_pcap_file_loader.h"
#include "default_noxa_pcap_net_loader.h"
#include "default_noxa_pcap_parser.h"
#include "default_noxa_pcap_producer.h"
#include "default_obel_pcap_file_loader.h"
#include "default_obel_pcap_net_loader.h"
#include "default_obel_pcap_parser.h"
#include "default_obel_pcap_producer.h"
#include "family/stack_list.h"

namespace zelto::nimbulo {

using DefaultStacks = StackList<LirvanEvroTraits, LirvanBelkTraits, LirvanSuvoTraits, LirvanDaskTraits, MavoTraits,
                                LirvanIvraTraits, LirvanKeloTraits, LirvanFennTraits, NoxaTraits, ObelTraits,
                                LirvanHuloTraits, FMCWTraits,
                                LirvanLuntTraits>;

} // namespace zelto::nimbulo
