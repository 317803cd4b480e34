// Placeholder until the picture worker lands: requests are accepted and dropped.
#include "core/services/curlproxy.h"

CurlProxy& CurlProxy::instance() {
    static CurlProxy* proxy = new CurlProxy();
    return *proxy;
}

CurlProxy::CurlProxy() = default;
CurlProxy::~CurlProxy() = default;

void CurlProxy::requestPicture(const std::string&, const std::string&, const std::string&, const std::string&,
                               const std::string&) {}

void CurlProxy::uploadPicture(const std::string&, const std::string&, const std::string&, std::int32_t) {}
