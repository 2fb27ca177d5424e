#include "core/printer_startup.h"

#include "printing/printing.h"
#include "settings/settings.h"

namespace kkt {

Status startPrinter(Printer& printer) {
    setDefaultPaperWidth(PrinterSettings::load().paperWidth);
    printer.open();
    printer.resetPrinter();
    return printer.queryStatus();
}

}  // namespace kkt
