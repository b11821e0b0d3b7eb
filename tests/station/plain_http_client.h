// An http::Client over the line tests' plain-socket HttpCall, for the
// station's tests against a real line server on this machine (http only,
// loopback only), until the OS backends are there to use instead.
#pragma once

#include "platform/http/http.h"

namespace stationtest {

class PlainHttpClient : public http::Client {
public:
    // "http://127.0.0.1:PORT/path" (or localhost); anything else gets no answer.
    http::Response Send(const http::Request& request) override;
};

}  // namespace stationtest
