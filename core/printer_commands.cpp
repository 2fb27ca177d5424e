// The host's direct printer commands, executed by the core worker.
#include "core/core_worker.h"
#include "printing/printing.h"

namespace kkt {
namespace {

constexpr std::uint8_t kCutAfter = 0x10;  // style or flags bit 4

// Alignment of the image, barcode and QR commands: bit 0 centre, else bit 1
// right, else left.
PrintFormat flagsFormat(std::uint8_t flags) {
    std::uint8_t align = (flags & 0x01)   ? PrintFormat::kCentre
                         : (flags & 0x02) ? PrintFormat::kRight
                                          : PrintFormat::kLeft;
    return PrintFormat::make(defaultPaperWidth(), 0, align);
}

CoreApiResult noPrinter() {
    return CoreApiResult(ResultCode::PrinterNotAvailable);
}
CoreApiResult badData() {
    return CoreApiResult(ResultCode::BadData);
}

// Barcode and QR commands: two header bytes, one of them the flags, then the
// content; the paper is cut afterwards when the flags ask for it.
template <class Print>
CoreApiResult printCode(Printer* printer, const CoreTransaction& t, std::size_t flagsAt,
                        Print print) {
    if (t.data().size() <= 4) return badData();
    if (!printer) return noPrinter();
    ByteView data(t.data());
    std::uint8_t flags = data[flagsAt];
    Status result = print(*printer, data.subspan(2), flagsFormat(flags));
    // The answer is the print's; a failed cut shows at the next status query.
    if (flags & kCutAfter) printer->cut().ignore();
    return CoreApiResult(result);
}

}  // namespace

CoreApiResult CoreWorker::printerStatus(const CoreTransaction&) {
    if (!printer()) return noPrinter();
    return CoreApiResult(printer()->queryStatus());
}

CoreApiResult CoreWorker::printTextCommand(const CoreTransaction& t) {
    // spacing(1) alignment(1) font(1) style(1) text(rest)
    ByteReader r(t.data());
    auto spacing = r.u8(), alignment = r.u8(), font = r.u8(), style = r.u8();
    if (!style) return badData();
    if (!printer()) return noPrinter();

    std::uint8_t attributes = PrintFormat::kLeft;
    if (*alignment == 1)
        attributes |= PrintFormat::kCentre;
    else if (*alignment == 2)
        attributes |= PrintFormat::kRight;
    if (*style & 0x01) attributes |= PrintFormat::kEmphasised;
    if (*style & 0x04) attributes |= PrintFormat::kReverse;
    if (*style & 0x08) attributes |= PrintFormat::kDoubleSize;
    PrintFormat format = PrintFormat::make(defaultPaperWidth(), *font & 0x03, attributes);
    format.setLineSpacing(*spacing % 6);

    Bytes bytes = render(PrintBlock::text(asText(r.rest()), format), (*style & kCutAfter) != 0);
    return CoreApiResult(printer()->printText(bytes));
}

CoreApiResult CoreWorker::printRawCommand(const CoreTransaction& t) {
    if (t.data().empty()) return badData();
    if (!printer()) return noPrinter();
    return CoreApiResult(printer()->writeRaw(t.data()));
}

CoreApiResult CoreWorker::cutCommand(const CoreTransaction&) {
    if (!printer()) return noPrinter();
    return CoreApiResult(printer()->cut());
}

CoreApiResult CoreWorker::printImageCommand(const CoreTransaction& t) {
    // width(2) height(2) flags(1) rows(rest)
    if (t.data().size() <= 4) return badData();
    if (!printer()) return noPrinter();
    ByteReader r(t.data());
    RasterImage image;
    image.width = *r.u16();
    image.height = *r.u16();
    std::uint8_t flags = *r.u8();
    ByteView rows = r.rest();
    image.rows.assign(rows.begin(), rows.end());
    Status result = printer()->printImage(image, flagsFormat(flags));
    // As for the codes: the answer is the print's.
    if (flags & kCutAfter) printer()->cut().ignore();
    return CoreApiResult(result);
}

CoreApiResult CoreWorker::printBarcodeCommand(const CoreTransaction& t) {
    // kind(1) flags(1) content(rest)
    return printCode(printer(), t, 1, [&](Printer& p, ByteView content, PrintFormat f) {
        return p.printBarcode(content, t.data()[0], f);
    });
}

CoreApiResult CoreWorker::printQrCommand(const CoreTransaction& t) {
    // flags(1) unused(1) content(rest)
    return printCode(printer(), t, 0, [](Printer& p, ByteView content, PrintFormat f) {
        return p.printQr(content, f);
    });
}

}  // namespace kkt
