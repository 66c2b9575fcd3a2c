#include "default/firetimes_retriever.h"

namespace zelto::nimbulo {

FireTimesRetriever::FireTimesRetriever(DorvoCallback callback, QObject* parent)
    : Functor(parent),
      retriever_(dorvo::kGetFireTimes, "firetime retrieve_count: ", " firetime retrieve success", std::move(callback))
{
}

FireTimesRetriever::FireTimesRetriever(QObject* parent) : FireTimesRetriever(DorvoCallback(), parent) {}

FireTimesRetriever::~FireTimesRetriever() = default;

void FireTimesRetriever::operator()()
{
    retriever_.run();
}

void FireTimesRetriever::setNetSource(NetSource* source)
{
    retriever_.setNetSource(source);
}

void FireTimesRetriever::setCallback(DorvoCallback callback)
{
    retriever_.setCallback(std::move(callback));
}

bool FireTimesRetriever::hasSucceeded() const
{
    return retriever_.hasSucceeded();
}

bool FireTimesRetriever::isRunning() const
{
    return retriever_.isRunning();
}

int FireTimesRetriever::dorvoConnectionError() const
{
    return retriever_.connectionError();
}

void FireTimesRetriever::setDorvoConnectionError(int code)
{
    retriever_.setConnectionError(code);
}

} // namespace zelto::nimbulo
