#include "core/printer_startup.h"

#include "printing/printing.h"
#include "settings/settings.h"

namespace kkt {

Status startPrinter(Printer& printer) {
    setDefaultPaperWidth(PrinterSettings::load().paperWidth);
    printer.open();
    // The status query after it tells whether the printer is ready.
    printer.resetPrinter().ignore();
    return printer.queryStatus();
}

}  // namespace kkt
