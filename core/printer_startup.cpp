#include "core/printer_startup.h"

#include "printing/printing.h"
#include "settings/settings.h"

namespace kkt {

std::uint16_t startPrinter(Printer& printer) {
    setDefaultPaperWidth(PrinterSettings::load().paperWidth);
    printer.open();
    printer.resetPrinter();
    return code(printer.queryStatus());
}

}  // namespace kkt
