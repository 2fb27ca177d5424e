/*
 * Runs an HTTP server that limits each connection and checks each request before its route sees
 * it. process_and_close_socket counts the connection, wraps the socket in a LimitedStream and lets
 * the library read one request through it. With the head parsed, the library calls check, which
 * either answers by itself or lets the request go on to the routes. A broken limit reaches the
 * library as a failed read, while its status waits in a thread-local variable for overLimit, which
 * is therefore meaningful only on the serving thread.
 */
#include "tools/bench/http_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kkt::bench {
namespace {

using Clock = std::chrono::steady_clock;

// One thread serves a connection from start to end, so no lock is needed. Threads are reused,
// though: process_and_close_socket must clear this first, or a status left by an earlier
// connection would pass for this one's.
thread_local int tOverLimit = 0;  // the status for the limit broken, 0 for none

// The socket of one request: reads end (as a failed read, which the server
// answers or drops) when the head grows past its size or line count, the
// body past its raw size, or the request past its time.
class LimitedStream : public httplib::Stream {
  public:
    // The time runs from here and not from the first byte, so a client that connects and stays
    // silent runs out of it too. The limits are held by reference and must outlive the stream;
    // they belong to the server's options.
    LimitedStream(int sock, const GuardLimits& l)
        : sock_(sock), limits_(l), deadline_(Clock::now() + l.requestTime) {}

    bool is_readable() const override { return waitFor(POLLIN, msLeft()) > 0; }
    // Writing has its own limit for each wait, apart from the request's deadline, so an answer
    // such as an event stream may go on long after requestTime.
    bool is_writable() const override {
        return waitFor(POLLOUT, static_cast<int>(limits_.writeTime.count())) > 0;
    }

    ssize_t read(char* ptr, std::size_t size) override {
        if (bufAt_ == bufEnd_) {
            if (waitFor(POLLIN, msLeft()) <= 0) {
                // Only a spent deadline sets 408; a poll that fails with time left is a failed
                // read without a status.
                if (msLeft() == 0) tOverLimit = 408;
                return -1;
            }
            const ssize_t n = ::recv(sock_, buf_, sizeof buf_, 0);
            if (n <= 0) return n;
            bufAt_ = 0;
            bufEnd_ = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, bufEnd_ - bufAt_);
        // inBody_ thus flips exactly after the last byte of the head, and no block mixes head and
        // body bytes that count against different limits.
        if (!inBody_) n = std::min<std::size_t>(n, 1);  // the head's end is seen byte by byte
        for (std::size_t i = 0; i < n; ++i) {
            if (!account(buf_[bufAt_ + i])) {
                // The counters are not reset, so once a limit is broken later reads on this stream
                // fail as well.
                tOverLimit = inBody_ ? 413 : 431;
                return -1;
            }
        }
        std::memcpy(ptr, buf_ + bufAt_, n);
        bufAt_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        if (waitFor(POLLOUT, static_cast<int>(limits_.writeTime.count())) <= 0) return -1;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE. The count sent may be less than size.
        return ::send(sock_, ptr, size, MSG_NOSIGNAL);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        addressOf(false, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        addressOf(true, ip, port);
    }
    socket_t socket() const override { return sock_; }

  private:
    int msLeft() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        // Must not go below zero: poll takes a negative timeout as a wait without end.
        return static_cast<int>(std::max<long long>(0, left.count()));
    }

    int waitFor(short events, int ms) const {
        pollfd p{sock_, events, 0};
        for (;;) {
            const int r = ::poll(&p, 1, ms);
            if (r < 0 && errno == EINTR) continue;
            return r;
        }
    }

    // Counts one byte against the limits; false when one is broken.
    bool account(char c) {
        if (inBody_) return ++bodyBytes_ <= limits_.rawBody;
        if (++headBytes_ > limits_.headBytes) return false;
        if (c == '\n') {
            if (lineLength_ == 0) {
                inBody_ = true;  // the empty line: the head is complete
                return true;
            }
            if (++lines_ > limits_.headLines) return false;
            lineLength_ = 0;
        } else if (c != '\r') {
            ++lineLength_;
        }
        return true;
    }

    void addressOf(bool local, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        auto* sa = reinterpret_cast<sockaddr*>(&a);
        ip.clear();
        port = 0;
        // On failure the caller keeps the empty address and port 0 set just above.
        if ((local ? ::getsockname(sock_, sa, &len) : ::getpeername(sock_, sa, &len)) != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
            port = ntohs(v4->sin_port);
        } else if (a.ss_family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
            port = ntohs(v6->sin6_port);
        }
        ip = text;
    }

    int sock_;
    const GuardLimits& limits_;
    Clock::time_point deadline_;
    char buf_[4096];
    std::size_t bufAt_ = 0, bufEnd_ = 0;
    bool inBody_ = false;
    std::size_t headBytes_ = 0, lines_ = 0, lineLength_ = 0, bodyBytes_ = 0;
};

void refuse(httplib::Response& res, int status, const std::string& code,
            const std::string& message) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", code}, {"message", message}}.dump(),
                    "application/json");
}

// The media type of a Content-Type value, lower case, without parameters.
std::string mediaType(const std::string& value) {
    // "Application/JSON; charset=utf-8" becomes "application/json". Without a semicolon find gives
    // npos and the whole value is kept.
    std::string t = value.substr(0, value.find(';'));
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
}

// Equal in time independent of where they differ.
bool sameSecret(const std::string& a, const std::string& b) {
    // Unequal lengths settle the result here, yet the loop still runs over all of a, with zeros in
    // place of the bytes b lacks.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return diff == 0;
}

bool isReading(const std::string& method) {
    return method == "GET" || method == "HEAD";
}

}  // namespace

bool isLoopback(const std::string& address) {
    return address == "localhost" || address == "::1" || address.rfind("127.", 0) == 0;
}

std::vector<std::string> hostsFor(const std::string& address, int port) {
    // An empty list makes check accept any Host that is not empty.
    if (address == "0.0.0.0" || address == "::" || address.empty()) return {};
    const std::string p = ":" + std::to_string(port);
    const bool v6 = address.find(':') != std::string::npos;
    std::vector<std::string> out = {(v6 ? "[" + address + "]" : address) + p};
    if (isLoopback(address)) {
        out.push_back("localhost" + p);
        if (address != "127.0.0.1") out.push_back("127.0.0.1" + p);
    }
    return out;
}

GuardedServer::GuardedServer(GuardOptions options) : options_(std::move(options)) {
    set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return check(req, res); });
    set_keep_alive_max_count(1);
}

int GuardedServer::overLimit() {
    return tOverLimit;
}

bool GuardedServer::acquireStream() {
    // fetch_add returns the count before the addition: with a limit of 16 the 17th caller sees 16,
    // takes its addition back and is refused. Only a caller that got true may call releaseStream,
    // or the count would drop too low.
    if (streams_.fetch_add(1) >= options_.limits.eventStreams) {
        streams_.fetch_sub(1);
        return false;
    }
    return true;
}

void GuardedServer::releaseStream() {
    streams_.fetch_sub(1);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    tOverLimit = 0;
    bool ok = false;
    // A refused connection is counted as well, which lets both branches share the one decrement at
    // the end.
    if (open_.fetch_add(1) >= options_.limits.connections) {
        static constexpr char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        // The request is not read before this answer. The - 1 leaves out the string's closing zero
        // byte.
        [[maybe_unused]] const ssize_t n = ::send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
    } else {
        LimitedStream stream(sock, options_.limits);
        bool closed = false;
        // The true tells the library to close after this request. The stream's counters thus cover
        // a single request, and the lambda fills in the addresses the request reports.
        ok = process_request(stream, true, closed, [&](httplib::Request& req) {
            stream.get_remote_ip_and_port(req.remote_addr, req.remote_port);
            stream.get_local_ip_and_port(req.local_addr, req.local_port);
        });
    }
    // What the client still sends is read for a moment, so that closing
    // does not reset the connection before it has read the answer.
    ::shutdown(sock, SHUT_WR);
    char sink[4096];
    std::size_t drained = 0;
    pollfd p{sock, POLLIN, 0};
    const auto until = Clock::now() + std::chrono::seconds(1);
    // Ends at the first of four things: rawBody bytes drained, one second gone, 200 ms of silence,
    // or the client's own close. A client that keeps sending cannot hold the thread longer.
    while (drained < options_.limits.rawBody && Clock::now() < until && ::poll(&p, 1, 200) > 0) {
        const ssize_t n = ::recv(sock, sink, sizeof sink, 0);
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
    }
    ::close(sock);
    // Comes after the close, so a connection still being drained keeps its place in the count.
    open_.fetch_sub(1);
    return ok;
}

// Handled means res is already filled and no route runs; Unhandled passes the request on. The
// order matters: Host and token are tested before anything else, so an OPTIONS request needs them
// too.
httplib::Server::HandlerResponse GuardedServer::check(const httplib::Request& req,
                                                      httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    // Read by the serving threads without a lock, so the options must be settled before listening
    // starts; main sets the hosts between bind and listen.
    const auto& o = options_;
    const std::string host = req.get_header_value("Host");
    const bool hostOk = o.hosts.empty()
                            ? !host.empty()
                            : std::find(o.hosts.begin(), o.hosts.end(), host) != o.hosts.end();
    if (!hostOk) {
        refuse(res, 403, "forbidden", "the Host is not this bench's address");
        return R::Handled;
    }
    // With no token set this test is skipped; main allows that only on a loopback address.
    if (!o.token.empty()) {
        // Links and the event stream cannot carry a header: reads may give
        // the token as a parameter.
        const bool given =
            sameSecret(req.get_header_value("X-Bench-Token"), o.token) ||
            (isReading(req.method) && sameSecret(req.get_param_value("token"), o.token));
        if (!given) {
            refuse(res, 403, "forbidden", "the bench's token is missing or wrong");
            return R::Handled;
        }
    }
    if (req.has_header("Content-Encoding") &&
        mediaType(req.get_header_value("Content-Encoding")) != "identity") {
        refuse(res, 415, "encoding", "compressed bodies are not taken");
        return R::Handled;
    }
    if (req.has_header("Content-Length")) {
        const std::string n = req.get_header_value("Content-Length");
        // At most 12 digits reach stoull, so it can neither throw nor overflow. A length that is
        // not a plain number gets the same 413 as one that is too large.
        if (n.empty() || n.size() > 12 || n.find_first_not_of("0123456789") != std::string::npos ||
            std::stoull(n) > o.limits.body) {
            refuse(res, 413, "too-large",
                   "the body is larger than " + std::to_string(o.limits.body) + " bytes");
            return R::Handled;
        }
    }
    if (req.method == "OPTIONS") {
        // No cross-origin grant: a preflight from another page fails here.
        res.status = 204;
        res.set_header("Allow", "GET, HEAD, POST, DELETE, OPTIONS");
        return R::Handled;
    }
    if (isReading(req.method)) return R::Unhandled;
    // Everything else changes something: only from this page, or from a
    // program that sends no Origin at all.
    const std::string origin = req.get_header_value("Origin");
    if (req.has_header("Origin")) {
        const auto scheme = origin.rfind("http://", 0) == 0 ? origin.substr(7) : std::string();
        const bool same =
            !scheme.empty() &&
            (o.hosts.empty() ? scheme == host
                             : std::find(o.hosts.begin(), o.hosts.end(), scheme) != o.hosts.end());
        if (!same) {
            refuse(res, 403, "forbidden", "requests from another origin are refused");
            return R::Handled;
        }
    }
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    // Browsers set this header themselves. Absent, as from a command-line program, it passes;
    // "same-site" and "cross-site" do not.
    if (!site.empty() && site != "same-origin" && site != "none") {
        refuse(res, 403, "forbidden", "requests from another site are refused");
        return R::Handled;
    }
    // An HTML form cannot send this type, and a script on another origin needs a preflight for it,
    // which the OPTIONS answer above does not grant.
    if (mediaType(req.get_header_value("Content-Type")) != "application/json") {
        refuse(res, 403, "forbidden", "changes need Content-Type: application/json");
        return R::Handled;
    }
    return R::Unhandled;
}

}  // namespace kkt::bench
