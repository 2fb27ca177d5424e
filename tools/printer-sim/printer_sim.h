#pragma once
// The virtual thermal printer: serves a pseudo-terminal like the real printer
// port, answers status queries in the state a test chooses, decodes what it
// receives and renders each document (everything up to a cut).
//
// Threads: start() runs one serving thread that owns the pty; every public
// method may be called from any other thread and locks the shared state.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "tools/common/pty.h"
#include "tools/common/serving_thread.h"
#include "tools/printer-sim/escpos.h"

namespace kkt::tools {

enum class PrinterState {
    Ready,     // answers 0x00, prints
    PaperEnd,  // answers the paper-end byte, holds print data until Ready or a buffer clear
    Silent,    // answers nothing (status line cut), still prints
};

struct PrinterOptions {
    std::string link;       // symlink to the pty slave, e.g. $KKT_ROOT/dev/ttyS0; empty: none
    std::string outputDir;  // doc-NNNN.txt/.json/.png/.bin per document; empty: keep in memory only
    int paperMm = 80;       // 58 (narrow) or 80 (wide)
    bool png = true;        // also write the PNG picture
    PrinterState state = PrinterState::Ready;
    std::uint8_t paperEndStatus = 0x0C;  // GS r 1 answer at paper end
    // The line's speed: each byte is taken after its wire time (ten bits), so
    // a status query is answered once the text before it has crossed; 0:
    // bytes are taken as fast as they come.
    int baud = 0;
};

class PrinterSim {
  public:
    // Opens the pty, makes the link and starts serving. Nothing on failure.
    static std::unique_ptr<PrinterSim> start(const PrinterOptions& options,
                                             std::string* error = nullptr);
    ~PrinterSim();  // stops serving, removes the link
    PrinterSim(const PrinterSim&) = delete;
    PrinterSim& operator=(const PrinterSim&) = delete;

    const std::string& ttyPath() const { return pty_.slavePath(); }
    const std::string& linkPath() const { return pty_.link(); }

    void setState(PrinterState s);
    PrinterState state() const;

    Bytes received() const;  // every raw byte since start or clearReceived
    void clearReceived();
    std::vector<escpos::Document> documents() const;  // finished (cut) documents
    escpos::Document pendingDocument() const;         // what came after the last cut
    void clearDocuments();
    std::size_t statusQueries() const;  // GS r and DLE EOT requests seen

    // Wait until so many bytes / documents arrived; false on time-out.
    bool waitForBytes(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForDocuments(std::size_t n, std::chrono::milliseconds timeout) const;

    // Called for every finished document on the serving thread (tool output).
    void onDocument(std::function<void(const escpos::Document&)> f);
    // Called on the serving thread after every piece of input (a live view).
    void onReceived(std::function<void()> f);

  private:
    PrinterSim(Pty pty, const PrinterOptions& options);
    void serve();
    void handle(ByteView bytes);
    void answer(const escpos::Command& c);
    void publish(const std::vector<escpos::Document>& finished,
                 const std::function<void(const escpos::Document&)>& notify);

    Pty pty_;
    PrinterOptions options_;
    ServingThread serving_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    PrinterState state_;
    Bytes received_;
    escpos::Tokenizer tokenizer_;
    escpos::Paper paper_;
    std::vector<escpos::Command> held_;  // print data held while at paper end
    std::vector<escpos::Document> documents_;
    std::size_t statusQueries_ = 0;
    std::function<void(const escpos::Document&)> onDocument_;
    std::function<void()> onReceived_;
};

// Writes doc-NNNN.txt, .json, .bin and (with png) .png into dir.
bool writeDocumentFiles(const escpos::Document& doc, const std::string& dir, int paperMm, bool png,
                        std::string* error = nullptr);

}  // namespace kkt::tools
