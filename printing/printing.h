#pragma once
// The ESC/POS driver on the printer port; what it prints is print_block.h.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "platform/serial_port.h"
#include "printing/print_block.h"

namespace kkt {

// ---- the printer -------------------------------------------------------------

// The receipt printer on its serial port. One exists, owned by the core
// worker; used from the main thread only. Operations answer Ok, PrinterNotAvailable
// (port not open or printer silent), PrinterPaperEnd or PrinterCodeTooLong (a
// code that cannot be printed).
class Printer {
  public:
    static constexpr int kBaud = 57600;

    Printer();  // the printer port of the device
    // The line is the real device unless one is given.
    explicit Printer(std::string path,
                     std::unique_ptr<platform::SerialPort> line = platform::makeSerialPort());
    ~Printer();
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    bool open();
    void close();
    bool isOpen() const { return open_; }
    // Count of the last write, or negative: -1 when closed or empty.
    long writeAll(ByteView data);

    Status writeRaw(ByteView data);
    Status preparePrinter();
    Status cut();
    Status queryStatus();
    Status resetPrinter();
    Status printText(ByteView text);
    Status printImage(const RasterImage& image, PrintFormat format);
    Status printQr(ByteView content, PrintFormat format);
    Status printQr(std::string_view content, PrintFormat format) {
        return printQr(asBytes(content), format);
    }
    Status printBarcode(ByteView content, int barcodeKind, PrintFormat format);
    Status printBarcode(std::string_view content, int barcodeKind, PrintFormat format) {
        return printBarcode(asBytes(content), barcodeKind, format);
    }

  private:
    std::string path_;
    std::unique_ptr<platform::SerialPort> line_;
    bool open_ = false;
    // When what was written will have crossed the line at kBaud.
    std::chrono::steady_clock::time_point lineFreeAt_{};
};

}  // namespace kkt
