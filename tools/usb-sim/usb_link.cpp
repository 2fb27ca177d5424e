/*
 * Relays bytes between two pseudo-terminals through two bounded queues, and plays the controller
 * through two text files, writing its state and watching its mode. start() must link the ptys,
 * write the state and open the stop pipe before it launches the thread that runs serve(). There
 * pump() fills a queue from one side and flush() empties it into the other. The attached flag and
 * the callbacks are shared with other threads under mutex_; callbacks are copied under the lock
 * and called after it is released, so they may call the public methods.
 */
#include "tools/usb-sim/usb_link.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace kkt::tools {
namespace {

bool writeText(const std::string& path, const std::string& text) {
    platform::makeParentDirs(path);
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return true;
}

// A file that cannot be read counts as empty text.
std::string readText(const std::string& path) {
    auto b = platform::readAt(path, 0, 256);
    return b ? std::string(b->begin(), b->end()) : std::string();
}

}  // namespace

std::unique_ptr<UsbLink> UsbLink::start(const UsbLinkOptions& options, std::string* error) {
    UsbLinkOptions o = options;
    if (o.hostLink.empty()) o.hostLink = o.root + "/host/ttyUSB";
    auto device = Pty::create(error);
    // The second pty is tried only if the first opened, so the first error text is kept.
    auto host = device ? Pty::create(error) : std::nullopt;
    if (!device || !host || !device->linkTo(o.root + std::string(platform::kHostPort), error) ||
        !host->linkTo(o.hostLink, error))
        return nullptr;
    // From here on a failed return destroys the link, and its destructor sets the state file to
    // "not attached".
    std::unique_ptr<UsbLink> link(new UsbLink(o, std::move(*device), std::move(*host)));
    if (!writeText(link->statePath_, o.state + "\n")) {
        if (error) *error = "cannot write " + link->statePath_;
        return nullptr;
    }
    // A mode already in the file is kept. The default is written before serve() takes its first
    // reading, so it is not reported as a switch.
    if (readText(link->modePath_).empty()) writeText(link->modePath_, "peripheral");
    // Without this, writing a long queue to a side that has stopped reading could block the thread
    // and keep it from seeing the stop.
    for (int fd : {link->device_.master(), link->host_.master()})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (!link->serving_.open()) {
        if (error) *error = "pipe failed";
        return nullptr;
    }
    link->serving_.start([l = link.get()] { l->serve(); });
    return link;
}

UsbLink::UsbLink(UsbLinkOptions options, Pty device, Pty host)
    : options_(std::move(options)),
      device_(std::move(device)),
      host_(std::move(host)),
      statePath_(options_.root + std::string(platform::kUdcStateFile)),
      modePath_(options_.root + std::string(platform::kUdcModeFile)) {}

UsbLink::~UsbLink() {
    // The thread uses the ptys, queues and callbacks of this object, so it must end before they
    // are destroyed.
    serving_.stop();
    writeText(statePath_, "not attached\n");
}

// The file is written under the lock so that it and the flag agree when two threads call at once.
// The result tells only about the file; the flag changes either way.
bool UsbLink::setAttached(bool attached) {
    std::lock_guard lock(mutex_);
    attached_ = attached;
    return writeText(statePath_, (attached ? options_.state : std::string("not attached")) + "\n");
}

bool UsbLink::attached() const {
    std::lock_guard lock(mutex_);
    return attached_;
}

void UsbLink::onBytes(std::function<void(char, ByteView)> f) {
    std::lock_guard lock(mutex_);
    onBytes_ = std::move(f);
}

void UsbLink::onMode(std::function<void(const std::string&)> f) {
    std::lock_guard lock(mutex_);
    onMode_ = std::move(f);
}

bool UsbLink::pump(int from, Bytes& queue, char direction) {
    unsigned char buf[4096];
    // Never reads more than the queue can take: with 65000 bytes waiting, room is 536, not the
    // full buffer.
    const std::size_t room = kQueueCap - std::min(kQueueCap, queue.size());
    const ssize_t n = ::read(from, buf, std::min(sizeof buf, room));
    // False ends serve(). EIO does not, since a pty master gives it on Linux while nobody has the
    // slave open.
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EIO;
    std::function<void(char, ByteView)> notify;
    {
        std::lock_guard lock(mutex_);
        if (!attached_) return true;  // the cable is out: the bytes go nowhere
        notify = onBytes_;
    }
    queue.insert(queue.end(), buf, buf + n);
    if (notify && n > 0) notify(direction, ByteView(buf, static_cast<std::size_t>(n)));
    return true;
}

bool UsbLink::flush(int to, Bytes& queue) {
    if (queue.empty()) return true;
    const ssize_t w = ::write(to, queue.data(), queue.size());
    // A write may take only part: of 1000 bytes with 600 written, 400 stay in front for the next
    // round, in order.
    if (w > 0) queue.erase(queue.begin(), queue.begin() + w);
    return w >= 0 || errno == EINTR || errno == EAGAIN || errno == EIO;
}

void UsbLink::serve() {
    std::string mode = readText(modePath_);
    // Each direction has its own queue, and a side is read only while its
    // queue has room: a host that reads no replies stalls the replies alone,
    // never the requests (and never the stop).
    Bytes toHost, toRegister;
    const int dev = device_.master(), host = host_.master();
    for (;;) {
        const auto in = [](const Bytes& q) { return q.size() < kQueueCap ? POLLIN : 0; };
        const auto out = [](const Bytes& q) { return q.empty() ? 0 : POLLOUT; };
        pollfd fds[3] = {{dev, static_cast<short>(in(toHost) | out(toRegister)), 0},
                         {host, static_cast<short>(in(toRegister) | out(toHost)), 0},
                         {serving_.stopFd(), POLLIN, 0}};
        // The time-out also sets how often the mode file is checked on an idle line, so a switch
        // is noticed within about 200 ms.
        int r = ::poll(fds, 3, 200);
        if (r < 0 && errno != EINTR) return;
        if (r > 0) {
            if (fds[2].revents & POLLIN) return;
            if ((fds[0].revents & POLLIN) && !pump(dev, toHost, '<')) return;
            if ((fds[1].revents & POLLIN) && !pump(host, toRegister, '>')) return;
            if ((fds[0].revents & POLLOUT) && !flush(dev, toRegister)) return;
            if ((fds[1].revents & POLLOUT) && !flush(host, toHost)) return;
        }
        std::string now = readText(modePath_);
        // Contents are compared, so writing the same mode again is not reported.
        if (now != mode) {
            mode = now;
            std::function<void(const std::string&)> notify;
            {
                std::lock_guard lock(mutex_);
                notify = onMode_;
            }
            if (notify) notify(now);
        }
    }
}

}  // namespace kkt::tools
