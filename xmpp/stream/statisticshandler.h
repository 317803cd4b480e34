#pragma once

#include "xmpp/stream/connectionerror.h"

namespace xmpp {

// Observer of a stream's counters.
class StatisticsHandler {
public:
    virtual ~StatisticsHandler() = default;
    virtual void handleStatistics(StreamStatistics stats) = 0;
};

}  // namespace xmpp
