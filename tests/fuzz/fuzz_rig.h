#pragma once
// The register's workers against the FS emulator's model and a printer that
// answers its status byte, both in-process behind the fake serial devices:
// commands go through dispatch as the host link hands them over.
//
// Input: a state byte (bit 0: shift open; bits 1-2: printer ready, paper
// end or silent), then commands, each an index byte into the target's code
// table (bit 7: the data goes as it is, else the administrator's login comes
// first) and a piece of data. Every input starts from the same FS, cash
// record, files, clock and empty document. KKT_FUZZ_TRACE=1 prints each code and answer,
// for checking a seed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/core_worker.h"
#include "core/device_ops.h"
#include "core/device_state.h"
#include "core/documents_worker.h"
#include "core/startup.h"
#include "fs/fs.h"
#include "printing/printing.h"
#include "settings/cash_status.h"
#include "settings/settings.h"
#include "tests/fuzz/fake_devices.h"
#include "tests/support/fiscal_fixtures.h"
#include "tests/support/fs_request_frames.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::fuzz {

class WorkerRig {
  public:
    static WorkerRig& instance() {
        static WorkerRig* rig = new WorkerRig;
        return *rig;
    }

    // Runs the commands of one input, codes taken from the table.
    void run(ByteView input, std::span<const std::uint16_t> codes) {
        Pieces pieces(input);
        const std::uint8_t state = pieces.byte();
        reset((state & 1) != 0, (state >> 1) & 3);
        for (int n = 0; n < kMaxCommands && !pieces.empty(); ++n) {
            const std::uint8_t pick = pieces.byte();
            const std::uint16_t c = codes[(pick & 0x7F) % codes.size()];
            Bytes data = pieces.piece();
            if (!(pick & 0x80)) data = test::admin(data);
            const CoreApiResult r = dispatch(*core_, CoreTransaction(c, 1, std::move(data)));
            if (trace_) std::fprintf(stderr, "%u -> %u\n", c, r.code());
        }
    }

  private:
    static constexpr int kMaxCommands = 64;
    static constexpr std::uint8_t kShiftOpenBegin = 17, kShiftOpenFinish = 18;
    static constexpr std::uint16_t kSerialNumber = 319;

    WorkerRig() {
        FakeDevices& d = FakeDevices::instance();
        d.serial.port(platform::path(platform::kFsPort)).peer = [this](ByteView w, FakePort& p) {
            answerFs(w, p);
        };
        d.serial.port(platform::path(platform::kPrinterPort)).peer =
            [this](ByteView w, FakePort& p) { answerPrinter(w, p); };
        core_ = std::make_unique<CoreWorker>();
        runStartup(*core_);
        (void)dispatch(
            *core_, CoreTransaction(kSerialNumber, 1, test::admin(toBytes(test::kDeviceSerial))));
        if (!test::registerEmulatedFs(model_, d.clock.now() - 120)) __builtin_trap();
        runStartup(*core_);
        cash_ = *DeviceState::instance().cashStatus();
        closed_ = model_;
        (void)dispatch(*core_, CoreTransaction(kShiftOpenBegin, 1, test::beginData()));
        (void)dispatch(*core_, CoreTransaction(kShiftOpenFinish, 1, test::admin()));
        open_ = model_;
        // The set-up's waits moved the clock past the start, perhaps into the
        // next minute of the FS's last document: inputs start from here.
        FakeDevices::instance().clock.startHere();
        // The FS status as start-up reads it, for each state an input may
        // start from: read once here instead of at every input.
        for (bool shiftOpen : {false, true}) {
            model_ = shiftOpen ? open_ : closed_;
            FakeDevices::instance().clock.restart();
            FsFullStatusPtr& status = shiftOpen ? openStatus_ : closedStatus_;
            // The emulator's model always answers; a failure shows in the inputs.
            readFullStatus(*core_->fsLink(), status, 0, 0).ignore();
        }
        modelData_ = DeviceState::instance().modelData();
        regData_ = DeviceState::instance().regData();
        for (std::string_view f : kFiles) files_.push_back(fileContent(f));
    }

    // The files the commands change: a new administrator password or clock
    // setting must not lock every later input out.
    static constexpr std::string_view kFiles[] = {platform::kFrSettingsFile,
                                                  platform::kPrinterSettingsFile,
                                                  platform::kCashiersFile, platform::kEepromFile};

    void reset(bool shiftOpen, int printer) {
        model_ = shiftOpen ? open_ : closed_;
        printerState_ = printer;
        FakeDevices::instance().clock.restart();
        for (std::size_t i = 0; i < files_.size(); ++i) putFile(kFiles[i], files_[i]);
        CashierStore::clearCache();
        CashStatusData::forget();
        (void)FrSettings::reload();
        DeviceState::instance().setModelData(modelData_);
        if (regData_) DeviceState::instance().setRegData(*regData_);
        fsIn_.clear();
        // Sends nothing to the FS, so nothing can fail.
        DocumentsWorker(core_->printer(), core_->fsLink()).cancelCurrentDocument(false).ignore();
        DeviceState::instance().setFsStatus(
            std::make_shared<FsFullStatus>(shiftOpen ? *openStatus_ : *closedStatus_));
        DeviceState::instance().setCashStatus(cash_);
    }

    void answerFs(ByteView written, FakePort& port) {
        test::answerFsFrames(
            fsIn_, written, [this](std::uint8_t c, ByteView d) { return model_.execute(c, d); },
            [&port](const Bytes& frame) { port.send(frame); });
    }

    // Answers each status query: ready, paper end, or (silent) nothing.
    void answerPrinter(ByteView written, FakePort& port) const {
        static constexpr std::uint8_t kReady = 0x00, kPaperEnd = 0x0C;
        const ByteView query(escpos::kStatusQuery);
        if (written.size() != query.size() ||
            !std::equal(query.begin(), query.end(), written.begin()))
            return;
        if (printerState_ == 0 || printerState_ == 3) port.send(Bytes{kReady});
        if (printerState_ == 1) port.send(Bytes{kPaperEnd});
    }

    tools::FsModel model_;
    tools::FsModel closed_, open_;
    FsFullStatusPtr closedStatus_, openStatus_;
    const bool trace_ = std::getenv("KKT_FUZZ_TRACE") != nullptr;
    CashStatusData cash_;
    ModelData modelData_;
    std::shared_ptr<const RegData> regData_;
    std::vector<Bytes> files_;
    Bytes fsIn_;
    int printerState_ = 0;
    std::unique_ptr<CoreWorker> core_;
};

}  // namespace kkt::fuzz
