#pragma once
// kktctl's commands in groups, one file each. Every group adds its
// subcommands to the command line; their arguments land in CommandLine,
// which lives as long as the run, and the chosen subcommand leaves what it
// runs in CommandLine::run.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/kktctl/session.h"

namespace kkt::kktctl {

struct CashierArgs {
    int number = 0;
    std::string name, shortName, inn;
    std::uint32_t password = 0;
    std::uint32_t rights = 0;
};

struct PrintArgs {
    std::string text, qr, barcode, image;
    int barcodeKind = 4;  // CODE128
    std::string align = "left";
    bool bold = false, big = false, cut = false;
};

struct CommandLine {
    using Command = std::function<void(Session&)>;

    // device
    std::string clockSet;
    // settings
    CashierArgs cashier;
    int settingNumber = 0;
    std::string settingValue;
    std::string serial;
    // documents
    std::string file;  // receipt, correction, registration: JSON
    std::string amount;
    // the FS archive
    long long document = 0;
    bool ofd = false, asData = false;
    std::string regNumber;
    // service
    PrintArgs print;
    std::string rawCode;
    std::vector<std::string> rawHex;

    Command run;
    // `sub`, once chosen, runs fn.
    void on(CLI::App* sub, Command fn) {
        sub->callback([this, fn = std::move(fn)] { run = fn; });
    }
};

// In this order: the order of the help text.
void addDeviceCommands(CLI::App& app, CommandLine& cl);    // status, clock
void addSettingCommands(CLI::App& app, CommandLine& cl);   // cashiers, settings, serial
void addDocumentCommands(CLI::App& app, CommandLine& cl);  // registration, shift, receipts, cash
void addArchiveCommands(CLI::App& app, CommandLine& cl);   // archive, copy, last, FS closing
void addServiceCommands(CLI::App& app, CommandLine& cl);   // print, raw, resend

}  // namespace kkt::kktctl
