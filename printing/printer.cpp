// The ESC/POS driver on the printer's serial port.
#include <atomic>
#include <chrono>

#include "base/result_codes.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "printing/printing.h"

namespace kkt {
namespace {

constexpr ResultCode kNotAvailable = ResultCode::PrinterNotAvailable;
constexpr ResultCode kPaperEnd = ResultCode::PrinterPaperEnd;
constexpr ResultCode kTooLong = ResultCode::PrinterCodeTooLong;

// Default motion units and character table 7 (CP866), before every text.
constexpr std::uint8_t kPrepare[] = {0x1D, 0x64, 0x00, 0x1D, 0x50, 0x00, 0x00, 0x1B, 0x74, 0x07};
// The same with automatic status back off, after a reset.
constexpr std::uint8_t kPrepareAfterReset[] = {0x1D, 0x64, 0x00, 0x1D, 0x50, 0x00, 0x00,
                                               0x1B, 0x74, 0x07, 0x1D, 0x61, 0x00};
// Real-time clear of the printer's buffers.
constexpr std::uint8_t kClearBuffers[] = {0x10, 0x14, 0x08, 0x01, 0x03,
                                          0x14, 0x01, 0x06, 0x02, 0x08};
constexpr std::uint8_t kInitialise[] = {0x1B, 0x40};
constexpr std::uint8_t kLineFeed[] = {0x0A};

constexpr int kStatusAttempts = 5;
constexpr auto kStatusWait = std::chrono::milliseconds(100);
constexpr long kBetweenAttemptsMs = 100;
constexpr long kAfterResetMs = 500;
constexpr long kBetweenResetQueriesMs = 200;
constexpr int kResetQueries = 10;
constexpr std::size_t kBandRows = 1024;

bool printableBarcodeKind(int kind) {
    return (kind >= 1 && kind <= 4) || kind == kBarcodePdf417;
}

}  // namespace

Printer::Printer() : Printer(platform::path(platform::kPrinterPort)) {}
Printer::Printer(std::string path, std::unique_ptr<platform::SerialPort> line)
    : path_(std::move(path)), line_(std::move(line)) {}
Printer::~Printer() {
    close();
}

bool Printer::open() {
    if (open_) return true;
    open_ = line_->open(path_, platform::portSpeed(platform::kPrinterPort, kBaud));
    return open_;
}

void Printer::close() {
    line_->close();
    open_ = false;
}

long Printer::writeAll(ByteView data) {
    if (!open_) return -1;
    const long r = line_->writeAll(data);
    if (r > 0) {
        // Ten bits a byte; the kernel takes the bytes long before they are out.
        const auto now = platform::clock().monotonic();
        lineFreeAt_ =
            std::max(lineFreeAt_, now) +
            std::chrono::microseconds(static_cast<std::int64_t>(data.size()) * 10'000'000 / kBaud);
    }
    return r;
}

Status Printer::writeRaw(ByteView data) {
    if (!open_) return kNotAvailable;
    if (!data.empty()) writeAll(data);
    return {};
}

Status Printer::preparePrinter() {
    if (!open_) return kNotAvailable;
    writeAll(kPrepare);
    return {};
}

Status Printer::cut() {
    if (!open_) return kNotAvailable;
    writeAll(escpos::kCut);
    return {};
}

namespace {

// The last fault logged, so a printer out of paper gives one line, not one
// per query, and its recovery another.
std::atomic<ResultCode> gLoggedFault{ResultCode::Ok};

Status logged(Status s, const std::string& path) {
    if (gLoggedFault.exchange(s.code()) == s.code()) return s;
    if (s.ok())
        KKT_LOG_INFO("printer %s: ready", path.c_str());
    else if (s.code() == kPaperEnd)
        KKT_LOG_ERROR("printer %s: paper end", path.c_str());
    else
        KKT_LOG_ERROR("printer %s: no answer to the status query", path.c_str());
    return s;
}

}  // namespace

Status Printer::queryStatus() {
    if (!open_) return kNotAvailable;
    auto& clk = platform::clock();
    for (int attempt = 0; attempt < kStatusAttempts; ++attempt) {
        if (attempt > 0) clk.sleepMs(kBetweenAttemptsMs);
        // A byte that came after an earlier query gave up must not answer
        // this one; the text still going out to the printer stays.
        line_->discardInput();
        writeAll(escpos::kStatusQuery);
        // The printer reads the query after the text still on the line: the
        // wait for its answer starts once that has crossed.
        const std::chrono::steady_clock::time_point crossed =
            std::chrono::floor<std::chrono::milliseconds>(lineFreeAt_);
        const auto start = std::max(clk.monotonic(), crossed);
        for (;;) {
            // Woken by the answer's byte, or at the end of the wait.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(start + kStatusWait - clk.monotonic());
            if (left.count() <= 0) break;
            std::uint8_t b[16];
            const int n = line_->readSome(b, sizeof b, static_cast<long>(left.count()));
            if (n < 0) break;
            // Bits 2 and 3 together report the paper end.
            if (n > 0) return logged((b[0] & 0x0C) == 0x0C ? Status(kPaperEnd) : Status(), path_);
        }
    }
    return logged(kNotAvailable, path_);
}

Status Printer::resetPrinter() {
    // Reopening also recovers a port that was lost.
    close();
    open();
    writeAll(kClearBuffers);
    writeAll(kInitialise);
    auto& clk = platform::clock();
    clk.sleepMs(kAfterResetMs);
    Status status = queryStatus();
    for (int queries = 1; !status.ok() && queries < kResetQueries; ++queries) {
        clk.sleepMs(kBetweenResetQueriesMs);
        status = queryStatus();
    }
    if (status.ok()) writeAll(kPrepareAfterReset);
    return status;
}

Status Printer::printText(ByteView text) {
    if (!open_) return kNotAvailable;
    preparePrinter().ignore();  // the port is open: it cannot fail here
    writeAll(text);
    Status status = queryStatus();
    // The reset is the recovery; the caller is told the first failure.
    if (!status.ok()) resetPrinter().ignore();
    return status;
}

Status Printer::printImage(const RasterImage& image, PrintFormat format) {
    if (image.empty()) return {};
    if (!open_) return kNotAvailable;
    writeAll(formatBytes(format));
    const std::size_t rowBytes = image.printedRowBytes();
    const std::size_t stride = image.stride();
    const std::size_t rows = image.completeRows();
    for (std::size_t top = 0; top < rows; top += kBandRows) {
        const std::size_t band = std::min(kBandRows, rows - top);
        ByteWriter w;
        w.u8(0x1D).u8(0x76).u8(0x30).u8(0x30);
        w.u16(static_cast<std::uint16_t>(rowBytes)).u16(static_cast<std::uint16_t>(band));
        for (std::size_t r = top; r < top + band; ++r)
            w.bytes(ByteView(image.rows).subspan(r * stride, rowBytes));
        writeAll(w.data());
        queryStatus().ignore();  // lets the printer catch up; its answer is not needed
    }
    writeAll(kLineFeed);
    return {};
}

Status Printer::printQr(ByteView content, PrintFormat format) {
    if (content.empty()) return {};
    if (content.size() > kMaxQrContent) return kTooLong;
    if (!open_) return kNotAvailable;
    writeAll(renderQr(content, format));
    return {};
}

Status Printer::printBarcode(ByteView content, int barcodeKind, PrintFormat format) {
    if (content.empty()) return {};
    if (!printableBarcodeKind(barcodeKind)) return kTooLong;
    Bytes bytes = renderBarcode(content, barcodeKind, format);
    if (bytes.empty()) return kTooLong;  // a PDF417 content beyond the store command's length
    if (!open_) return kNotAvailable;
    writeAll(bytes);
    return {};
}

}  // namespace kkt
