/*
 * Binds the shared pool retriever to the fire-times request and its message texts; the shorter
 * constructor passes an empty callback.
 */
#include "default/firetimes_retriever.h"

namespace zelto::nimbulo {

FireTimesRetriever::FireTimesRetriever(DorvoCallback callback, QObject* parent)
    : DorvoPoolRetrieverNode(dorvo::kGetFireTimes, "firetime retrieve_count: ", " firetime retrieve success", std::move(callback), parent)
{
}

FireTimesRetriever::FireTimesRetriever(QObject* parent) : FireTimesRetriever(DorvoCallback(), parent) {}

} // namespace zelto::nimbulo
