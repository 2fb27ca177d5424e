#pragma once
// Runs the real kktd binary on a fresh KKT_ROOT with pseudo-terminals for
// its three ports, for integration tests and benchmarks.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "tests/support/kkt_root.h"
#include "tools/common/pty.h"
#include "tools/fs-sim/fs_sim.h"
#include "tools/hostclient/hostclient.h"
#include "tools/printer-sim/printer_sim.h"

namespace kkt::test {

class FsStandIn;

std::string kktdPath();  // <build>/bin/kktd, or the program KKT_KKTD names

// The kktd process; killed and reaped on destruction.
class KktProcess {
  public:
    // With withLog, kktd also writes its diagnostic log to the output.
    KktProcess(const KktRoot& root, std::vector<std::string> args = {}, bool withLog = false);
    ~KktProcess();
    KktProcess(const KktProcess&) = delete;
    KktProcess& operator=(const KktProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for exit; the exit status, or nothing after the time-out.
    std::optional<int> wait(int timeoutMs);
    // What the process wrote to standard output so far.
    std::string output();
    void kill();

  private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string out_;
    std::optional<int> status_;
};

// Root, ports and process together: the usual integration set-up.
struct Device {
    KktRoot root;
    tools::Pty host;
    tools::Pty fs;
    tools::Pty printer;
    std::unique_ptr<tools::PrinterSim> printerSim;
    std::unique_ptr<tools::FsSim> fsSim;
    std::unique_ptr<KktProcess> process;

    Device();
    ~Device();
    // Starts kktd with USB reported configured (unless usbState says otherwise).
    void start(std::vector<std::string> args = {}, const std::string& usbState = "configured");
    // The same with a virtual printer that answers "ready" on the printer port.
    // The virtual printer's line speed (0: unpaced), set before it starts.
    int printerBaud = 0;
    void startWithPrinter(std::vector<std::string> args = {},
                          const std::string& usbState = "configured");
    // The same with the FS emulator on the FS port as well (state in memory
    // unless fsOptions names a file).
    void startWithEmulators(std::vector<std::string> args = {}, tools::FsSimOptions fsOptions = {},
                            const std::string& usbState = "configured");
    // A host client on the host port; with kktd running and the USB up, once
    // kktd listens (it drops what came before it opened the port), waited
    // for up to listenMs.
    tools::HostClient client(int listenMs = 20000);
    // The master side of the FS port, for a test that serves the FS itself.
    // Until a test takes it, start() puts an FS there that refuses every
    // command at once, so that start-up does not sit out the FS time-outs.
    int takeFs();

  private:
    bool fsTaken_ = false;
    std::string usbState_;
    std::unique_ptr<FsStandIn> fsRefuser_;
};

// Reads whatever arrives on fd within timeoutMs (stops early once `until`
// bytes arrived, when given).
Bytes readFor(int fd, int timeoutMs, std::size_t until = 0);
void writeBytes(int fd, ByteView data);

}  // namespace kkt::test
