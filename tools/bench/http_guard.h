#pragma once
// What keeps the bench to its own page: the HTTP server with limits on what
// one connection may send (head size and lines, raw body, time), and the
// checks every request passes before its route sees it (Host, Origin,
// Content-Type, token). Another web page open in the tester's browser must
// not be able to drive the register or read it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "tools/bench/http.h"
#include "tools/bench/web_api.h"

namespace kkt::bench {

struct GuardLimits {
    std::size_t headBytes = 16 * 1024;  // request line and headers together
    std::size_t headLines = 64;
    std::size_t body = kMaxBody;  // a declared length above this is refused before reading
    // Raw bytes after the head: room for chunk framing around the largest
    // body; the decoded body is held to kMaxBody by the routes.
    std::size_t rawBody = 1024 * 1024;
    std::chrono::milliseconds requestTime{10000};  // from connect to the end of the body
    std::chrono::milliseconds writeTime{5000};     // one write to a client that stopped reading
    std::size_t connections = 160;                 // open at once; the rest get 503
    std::size_t eventStreams = 16;
};

struct GuardOptions {
    std::vector<std::string> hosts;  // accepted Host values ("127.0.0.1:8480", ...); empty: any
    std::string token;               // empty: none asked for
    GuardLimits limits;
};

// The Host values a bench on address:port answers to: the address itself,
// and localhost when it is a loopback address. Empty for a wildcard address
// (the token guards those).
std::vector<std::string> hostsFor(const std::string& address, int port);
bool isLoopback(const std::string& address);

// One request per connection, read through a stream that holds the limits.
class GuardedServer : public httplib::Server {
  public:
    explicit GuardedServer(GuardOptions options);
    GuardOptions& options() { return options_; }
    // An event stream holds its thread for as long as it is open: only so
    // many at once. False when the limit is reached; release() when done.
    bool acquireStream();
    void releaseStream();
    // On the serving thread: the status for the limit the request broke
    // (431 head, 413 body, 408 time), 0 when it broke none.
    static int overLimit();

  private:
    bool process_and_close_socket(socket_t sock) override;
    httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res);

    GuardOptions options_;
    std::atomic<std::size_t> open_{0}, streams_{0};
};

}  // namespace kkt::bench
