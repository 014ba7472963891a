/*
 * Checks how HttpExchange reports failures against a local scripted server. An answer delayed 600
 * ms past a 50 ms timeout must give a NetworkError marked as timed out, whose message names the
 * service passed to makeRequest. A dropped connection under a 5 s timeout must give a NetworkError
 * that is not marked as timed out.
 */
#include "HttpExchange.h"
#include "LocalHttpServer.h"
#include "NetworkError.h"
#include "ServiceTestSupport.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace ServiceTestSupport;
using namespace std::chrono_literals;

namespace {

// Qt ends an exchange that runs out of time as if it had been cancelled; the error
// must say that the service did not answer in time.
TEST(HttpExchangeTest, TimeOutNamesTheServiceThatDidNotAnswer) {
    const struct {
        const char *service;
        LocalHttpServer::Answer answer;
        std::chrono::milliseconds timeout;
        bool timedOut;
        QString message;
    } cases[] = {
        {"AssemblyAI",
         {200, "{}", "application/json", 600ms},
         50ms,
         true,
         "AssemblyAI did not answer in time"},
        {"OpenAI",
         {200, "{}", "application/json", 600ms},
         50ms,
         true,
         "OpenAI did not answer in time"},
        {"OpenAI",
         {200, "{}", "application/json", 0ms, LocalHttpServer::Delivery::dropConnection},
         5s,
         false,
         ""},
    };
    for (const auto &c : cases) {
        // The trace names the service and whether the case is slow or dropped, since two cases
        // share a service.
        SCOPED_TRACE(std::string(c.service) + (c.timedOut ? ", slow" : ", dropped"));
        LocalHttpServer server;
        server.script("GET", "/slow", {c.answer});
        QNetworkAccessManager network;
        ManualClock clock;
        try {
            runWithClock(
                HttpExchange::get(network, HttpExchange::makeRequest(c.service, server.baseUrl(),
                                                                     "/slow", c.timeout)),
                clock);
            ADD_FAILURE() << "no error";
        } catch (const NetworkError &error) {
            EXPECT_EQ(error.timedOut(), c.timedOut);
            // Only timed-out cases fix the message; the dropped connection's text is not checked.
            if (c.timedOut) {
                EXPECT_EQ(error.message(), c.message);
            }
        }
    }
}

} // namespace
