#pragma once
// What the core's tests against a real Prosody share.
#include <gtest/gtest.h>

#include <optional>

#include "tests/support/fakeservice.h"
#include "tests/support/realserver.h"

namespace prosodytest {

// Starts Prosody and the fake service that stands in for the HTTP picture
// service. Prosody offers the core no SASL mechanism it takes; with the
// legacy login on, the core logs in with its plain password. The caller
// checks HasFatalFailure() after.
inline void startLegacyLoginProsody(std::optional<kxtest::RealServer>& server, kxtest::FakeService& pictures) {
    kxtest::RealServer::Options options;
    options.legacyAuth = true;
    server.emplace(kxtest::RealServer::Kind::Prosody, options);
    ASSERT_TRUE(server->start()) << server->error();
    ASSERT_TRUE(pictures.start());
    ASSERT_GT(pictures.httpPort(), 0) << pictures.portsLine();
}

}  // namespace prosodytest
