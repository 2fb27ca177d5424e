// The fault matrix: every FS command of every host flow answered with an
// error, not at all, late, with a bad CRC, with noise or split; the printer
// out of paper or silent in the middle of each document; kktd killed in each
// document state. After each cell the FS and the register must still agree,
// nothing is signed without being confirmed (or the other way round),
// nothing prints twice, the cash record and the /nv files are intact and the
// next document goes through.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/result_codes.h"
#include "platform/platform.h"
#include "tests/faults/fault_flows.h"
#include "tests/support/fiscal_device.h"
#include "tools/fs-sim/fs_sim.h"

namespace kkt::test::faults {
namespace {

using namespace std::chrono_literals;

std::string hex2(std::uint8_t v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[v >> 4], kDigits[v & 15]};
}

// The FS command a host step is about: its error is the step's answer.
int primaryCommand(std::uint16_t hostCode) {
    static const std::map<std::uint16_t, int> kPrimary = {
        {6, 0x06},  {7, 0x07},   {17, 0x11},  {18, 0x12},  {19, 0x13},
        {20, 0x14}, {21, 0x15},  {22, 0x16},  {23, 0x17},  {24, 0x18},
        {25, 0x19}, {162, 0xA2}, {163, 0xA3}, {183, 0xB7}, {439, 0xB7}};
    auto it = kPrimary.find(hostCode);
    return it == kPrimary.end() ? -1 : it->second;
}

// Cells that do not hold yet, with what they wait for; they run only with
// KKT_FAULTS_PENDING=1 (then they fail until the reason is gone).
const std::map<std::string, const char*>& pendingCells() {
    static const std::map<std::string, const char*> cells = {};
    return cells;
}

void skipWhenPending(const std::string& name) {
    auto it = pendingCells().find(name);
    if (it != pendingCells().end() && !std::getenv("KKT_FAULTS_PENDING"))
        GTEST_SKIP() << "pending: " << it->second;
}

class FaultMatrix : public FiscalDeviceTest {
  protected:
    // ---- the FS as the emulator keeps it
    std::uint32_t fsLastFd() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.lastDocumentNumber(); });
    }
    std::uint8_t fsOpenDocument() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.openDocumentType(); });
    }
    bool fsShiftOpen() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.shiftOpen(); });
    }
    std::uint8_t fsPhase() {
        return dev.fsSim->withModel([](tools::FsModel& m) { return m.phase(); });
    }

    void prepare(Start start) {
        if (start == Start::Unregistered) return;
        // kktd must not be killed in the middle of an FS request: the rest of
        // that frame would spoil the first request of the next kktd.
        settle();
        registerAndRestart(120, {}, 0, kExtModeMarkedGoods);
        if (start == Start::ShiftClosed) return;
        ASSERT_EQ(call(17, beginData()).code, 0);
        ASSERT_EQ(call(18, {}).code, 0);
        if (start == Start::ShiftOpenWithCash) {
            ASSERT_EQ(call(419, admin(ByteWriter().u64(10000).take())).code, 0);
        }
        settle();
        dev.printerSim->clearDocuments();
    }

    // Waits until the FS has been quiet for a while (and a late answer of
    // `late` ms, when given, has gone out).
    void settle(int lateMs = 0) {
        if (lateMs > 0) {
            const auto log = dev.fsSim->requestLog();
            for (auto it = log.rbegin(); it != log.rend(); ++it) {
                if (it->fault.empty()) continue;
                const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
                const auto left = it->wallMs + lateMs + 300 - now;
                if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
                break;
            }
        }
        std::size_t last = SIZE_MAX;
        for (int i = 0; i < 50; ++i) {
            const std::size_t n =
                dev.fsSim->requestLog().size() + dev.printerSim->received().size();
            if (n == last) return;
            last = n;
            std::this_thread::sleep_for(250ms);
        }
    }

    std::map<std::string, Bytes> nvFiles() {
        std::map<std::string, Bytes> out;
        for (auto f :
             {platform::kFrSettingsFile, platform::kPrinterSettingsFile, platform::kCashiersFile}) {
            auto b = dev.root.readFile(std::string(f));
            out[std::string(f)] = b ? *b : Bytes{};
        }
        return out;
    }

    bool cashRecordValid() {
        auto eeprom = dev.root.readFile(kEeprom);
        return eeprom && eeprom->size() >= kCashAt + CashStatusData::kSize &&
               CashStatusData::parse(ByteView(*eeprom).subspan(kCashAt, CashStatusData::kSize));
    }

    std::size_t printedCount() { return dev.printerSim->documents().size(); }

    // The FS commands sent since the log was cleared, first occurrences only.
    std::vector<std::uint8_t> commandsSent() {
        std::vector<std::uint8_t> out;
        for (const auto& e : dev.fsSim->requestLog())
            if (std::find(out.begin(), out.end(), e.command) == out.end()) out.push_back(e.command);
        return out;
    }

    // Runs the steps of a flow from `from` until one fails; the answers.
    std::vector<std::uint16_t> runSteps(const Flow& flow, std::size_t from, std::size_t to) {
        std::vector<std::uint16_t> codes;
        for (std::size_t i = from; i < to; ++i) {
            codes.push_back(call(flow.steps[i].code, flow.steps[i].data).code);
            if (codes.back() != 0) break;
        }
        return codes;
    }

    // The next document, with the FS and the printer healthy again: it must
    // go through, carry the FS's next number and print once.
    void nextDocumentSucceeds() {
        dev.fsSim->clearFaults();
        dev.printerSim->setState(tools::PrinterState::Ready);
        settle();
        dev.printerSim->clearDocuments();
        const std::uint32_t before = fsLastFd();
        if (fsPhase() < 3) {
            SCOPED_TRACE("next: registration");
            const Flow& reg = flowNamed("registration");
            const auto codes = runSteps(reg, 0, reg.steps.size());
            EXPECT_EQ(codes, std::vector<std::uint16_t>(reg.steps.size(), 0));
        } else if (!fsShiftOpen()) {
            SCOPED_TRACE("next: shift opening");
            EXPECT_EQ(call(17, beginData()).code, 0);
            auto done = call(18, {});
            ASSERT_EQ(done.code, 0);
            ASSERT_GE(done.data.size(), 6u);
            EXPECT_EQ(loadLe32(done.data, 2), before + 1);
        } else {
            SCOPED_TRACE("next: receipt");
            // A short receipt: the correction flow as it is (its basis
            // belongs in a correction, not in a plain receipt).
            const Flow& r = flowNamed("correction");
            EXPECT_EQ(call(r.steps[0].code, r.steps[0].data).code, 0);
            EXPECT_EQ(call(r.steps[1].code, r.steps[1].data).code, 0);
            auto done = call(22, r.steps[2].data);
            ASSERT_EQ(done.code, 0);
            ASSERT_GE(done.data.size(), 6u);
            EXPECT_EQ(loadLe32(done.data, 2), before + 1) << "the FS's number in the answer";
        }
        EXPECT_EQ(fsLastFd(), before + 1);
        EXPECT_EQ(fsOpenDocument(), 0);
        settle();
        EXPECT_EQ(printedCount(), 1u) << "the next document prints once";
    }

    struct Before {
        std::uint32_t fd = 0;
        std::int64_t drawer = 0;
        std::map<std::string, Bytes> nv;
    };
    // The drawer as the register reports it (418).
    std::int64_t drawer() {
        auto r = call(418, {});
        EXPECT_EQ(r.code, 0);
        return r.data.size() == 48 ? static_cast<std::int64_t>(loadLe64(r.data, 40)) : -1;
    }

    Before snapshot() { return {fsLastFd(), drawer(), nvFiles()}; }

    // What every cell checks once its flow has run: `ok` is the register's
    // word that the flow went through.
    void judge(const Flow& flow, const Before& before, bool ok, bool printerFault,
               std::uint16_t lastCode) {
        const std::uint32_t fd = fsLastFd();
        const bool isSigned = fd > before.fd;
        EXPECT_LE(fd, before.fd + 1) << "one document at most";
        // A document flow succeeds by the FS's signature, the others by
        // their answer.
        const bool success = flow.judge == Judge::Document ? isSigned : ok;
        if (flow.judge == Judge::Document) {
            // With the printer failing, a signed document may answer the
            // printer's code instead (checked below).
            if (!printerFault || !isSigned) {
                EXPECT_EQ(ok, isSigned) << "success exactly when the FS signed";
            }
        } else {
            EXPECT_FALSE(isSigned) << "signs nothing";
        }
        EXPECT_EQ(fsOpenDocument(), 0) << "no FS document left open";
        const std::size_t printed = printedCount();
        EXPECT_LE(printed, 1u) << "nothing printed twice";
        if (!flow.prints) {
            EXPECT_EQ(printed, 0u);
        } else if (!printerFault) {
            EXPECT_EQ(printed, success ? 1u : 0u) << "printed once when it succeeded";
        } else if (isSigned && printed == 0) {
            // Only a receipt's and a registration's answer carry the printer's
            // code; any other signed document is answered as the FS signed it.
            const std::uint16_t last = flow.steps.back().code;
            if (last == 22 || last == 163) {
                EXPECT_NE(lastCode, 0) << "a signed document that did not print is not answered 0";
            } else {
                EXPECT_EQ(lastCode, 0) << "signed: answered 0 though it did not print";
            }
        }
        EXPECT_TRUE(cashRecordValid()) << "the cash record reads back";
        EXPECT_EQ(drawer(), before.drawer + (success ? flow.cash : 0));
        EXPECT_EQ(nvFiles(), before.nv) << "/nv files unchanged";
    }
};

// ---- the table holds: each flow sends the FS commands listed for it

class FlowCommands : public FaultMatrix, public ::testing::WithParamInterface<std::string> {};

TEST_P(FlowCommands, EachStepSendsTheCommandsOfItsTableAndSucceeds) {
    const Flow& flow = flowNamed(GetParam());
    prepare(flow.start);
    const Before before = snapshot();
    for (const Step& step : flow.steps) {
        dev.fsSim->clearLog();
        EXPECT_EQ(call(step.code, step.data).code, 0) << step.code;
        settle();
        std::string want, got;
        for (auto c : step.fs) want += hex2(c) + " ";
        for (auto c : commandsSent()) got += hex2(c) + " ";
        EXPECT_EQ(got, want) << "host command " << step.code;
    }
    if (flow.closesFs) {
        // Nothing follows a closed FS: only what the FS itself keeps.
        EXPECT_EQ(fsLastFd(), before.fd + 1);
        EXPECT_EQ(fsOpenDocument(), 0);
        EXPECT_EQ(printedCount(), 1u);
        return;
    }
    judge(flow, before, true, false, 0);
    nextDocumentSucceeds();
}

std::vector<std::string> flowNames() {
    std::vector<std::string> out;
    for (const auto* list : {&flows(), &tableFlows()})
        for (const Flow& f : *list) out.push_back(f.name);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Flows, FlowCommands, ::testing::ValuesIn(flowNames()),
                         [](const auto& cellInfo) { return cellInfo.param; });

TEST_F(FaultMatrix, StartUpSendsTheCommandsOfItsTable) {
    prepare(Start::ShiftOpen);
    dev.process.reset();
    dev.fsSim->clearLog();
    dev.process = std::make_unique<KktProcess>(dev.root);
    waitReady();
    settle();
    std::string want, got;
    for (auto c : startupCommands()) want += hex2(c) + " ";
    for (auto c : commandsSent()) got += hex2(c) + " ";
    EXPECT_EQ(got, want);
}

// ---- FS faults in the flows

struct FsCell {
    std::string flow;
    std::size_t step = 0;
    std::uint8_t command = 0;
    FsFaultKind kind = FsFaultKind::Error;
    std::string name;
};

void PrintTo(const FsCell& c, std::ostream* os) {
    *os << c.name;
}

std::vector<FsCell> fsCells() {
    std::vector<FsCell> out;
    for (const Flow& f : flows())
        for (std::size_t s = 0; s < f.steps.size(); ++s)
            for (std::uint8_t c : f.steps[s].fs)
                for (const FsFaultInfo& k : fsFaults()) {
                    if (k.kind == FsFaultKind::Lost && !changesFs(c)) continue;  // as silent
                    // A late answer to a slow read is a silent one that also
                    // costs a minute; the quick reads and the writes keep it.
                    if (k.kind == FsFaultKind::Late && !changesFs(c) &&
                        answerTimeoutMs(c, f.steps[s].code) > 10000)
                        continue;
                    out.push_back({f.name, s, c, k.kind,
                                   f.name + "_" + std::to_string(s + 1) + "_" +
                                       std::to_string(f.steps[s].code) + "_x" + hex2(c) + "_" +
                                       k.name});
                }
    return out;
}

class FsFaultCell : public FaultMatrix, public ::testing::WithParamInterface<FsCell> {
  protected:
    // A pending cell is skipped before kktd and the emulators start.
    void SetUp() override {
        skipWhenPending(GetParam().name);
        if (!IsSkipped()) FaultMatrix::SetUp();
    }
};

TEST_P(FsFaultCell, HoldsAndTheNextDocumentGoesThrough) {
    const FsCell& cell = GetParam();
    const Flow& flow = flowNamed(cell.flow);
    const Step& step = flow.steps[cell.step];
    prepare(flow.start);
    const Before before = snapshot();

    auto codes = runSteps(flow, 0, cell.step);
    ASSERT_EQ(codes, std::vector<std::uint16_t>(cell.step, 0)) << "steps before the fault";
    dev.fsSim->addFault(*tools::parseFsFault(faultSpec(cell.kind, cell.command, step.code)));
    const std::uint16_t faulted = call(step.code, step.data).code;
    settle(faultDelayMs(cell.kind, cell.command, step.code));
    dev.fsSim->clearFaults();
    codes.push_back(faulted);
    if (faulted == 0) {
        const auto rest = runSteps(flow, cell.step + 1, flow.steps.size());
        codes.insert(codes.end(), rest.begin(), rest.end());
    }
    settle();
    const bool ok = codes.size() == flow.steps.size() && codes.back() == 0;
    std::string answers;
    for (auto c : codes) answers += std::to_string(c) + " ";
    SCOPED_TRACE("answers: " + answers);

    if (cell.kind == FsFaultKind::Noise || cell.kind == FsFaultKind::Split) {
        EXPECT_EQ(faulted, 0) << "a noisy or split answer is still the answer";
    }
    if (cell.kind == FsFaultKind::Error && cell.command == primaryCommand(step.code)) {
        if (step.code == 6) {
            EXPECT_TRUE(faulted == code(ResultCode::FsError3) ||
                        faulted == code(ResultCode::DocumentStillOpen))
                << faulted;
        } else {
            EXPECT_EQ(faulted, code(ResultCode::FsError3)) << "the FS's own error";
        }
    }
    if (flow.judge == Judge::Cancel && codes.size() == flow.steps.size()) {
        EXPECT_EQ(codes.back() == 0, fsOpenDocument() == 0)
            << "cancellation answers 0 exactly when the FS holds no document";
    }
    if (flow.judge == Judge::Cancel && fsOpenDocument() != 0) {
        // The host was told the cancellation failed and tries again.
        EXPECT_EQ(call(6, {}).code, 0);
    }
    judge(flow, before, ok, false, codes.back());
    nextDocumentSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Fs, FsFaultCell, ::testing::ValuesIn(fsCells()),
                         [](const auto& cellInfo) { return cellInfo.param.name; });

// ---- FS faults while kktd starts

struct StartupCell {
    std::uint8_t command = 0;
    FsFaultKind kind = FsFaultKind::Error;
    std::string name;
};

void PrintTo(const StartupCell& c, std::ostream* os) {
    *os << c.name;
}

std::vector<StartupCell> startupCells() {
    std::vector<StartupCell> out;
    for (std::uint8_t c : startupCommands())
        for (const FsFaultInfo& k : fsFaults())
            if (k.kind != FsFaultKind::Lost &&
                !(k.kind == FsFaultKind::Late && answerTimeoutMs(c, 0) > 10000))
                out.push_back({c, k.kind, "startup_x" + hex2(c) + "_" + k.name});
    return out;
}

class StartupFaultCell : public FaultMatrix, public ::testing::WithParamInterface<StartupCell> {
  protected:
    // A pending cell is skipped before kktd and the emulators start.
    void SetUp() override {
        skipWhenPending(GetParam().name);
        if (!IsSkipped()) FaultMatrix::SetUp();
    }
};

TEST_P(StartupFaultCell, KktdComesUpAndTheNextDocumentGoesThrough) {
    const StartupCell& cell = GetParam();
    prepare(Start::ShiftOpen);
    const Before before = snapshot();
    dev.process.reset();
    dev.fsSim->addFault(*tools::parseFsFault(faultSpec(cell.kind, cell.command, 0)));
    dev.process = std::make_unique<KktProcess>(dev.root);
    // Start-up sits out the time-out of a command that is not answered. One
    // request waits for it: the register answers every request it finds once
    // it listens, so polling would leave a queue of answers that later calls
    // take for their own. A fresh client waits until kktd listens.
    client = dev.client(answerTimeoutMs(cell.command, 0) + 20000);
    ASSERT_TRUE(client.call(307, {}, 1, 20000)) << "kktd did not come up";
    waitReady();
    settle(faultDelayMs(cell.kind, cell.command, 0));
    dev.fsSim->clearFaults();
    EXPECT_EQ(fsLastFd(), before.fd);
    EXPECT_EQ(fsOpenDocument(), 0);
    EXPECT_TRUE(cashRecordValid());
    EXPECT_EQ(drawer(), before.drawer);
    EXPECT_EQ(nvFiles(), before.nv);
    nextDocumentSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Startup, StartupFaultCell, ::testing::ValuesIn(startupCells()),
                         [](const auto& cellInfo) { return cellInfo.param.name; });

// ---- the printer out of paper or silent in the middle of a document

struct PrinterCell {
    std::string flow;
    tools::PrinterState state = tools::PrinterState::PaperEnd;
    std::string name;
};

void PrintTo(const PrinterCell& c, std::ostream* os) {
    *os << c.name;
}

std::vector<PrinterCell> printerCells() {
    std::vector<PrinterCell> out;
    for (const Flow& f : flows())
        if (f.prints)
            for (auto [state, name] : {std::pair{tools::PrinterState::PaperEnd, "paper_end"},
                                       std::pair{tools::PrinterState::Silent, "silent"}})
                out.push_back({f.name, state, f.name + "_" + name});
    return out;
}

class PrinterFaultCell : public FaultMatrix, public ::testing::WithParamInterface<PrinterCell> {
  protected:
    // A pending cell is skipped before kktd and the emulators start.
    void SetUp() override {
        skipWhenPending(GetParam().name);
        if (!IsSkipped()) FaultMatrix::SetUp();
    }
};

TEST_P(PrinterFaultCell, NothingPrintsTwiceOrGoesUnreported) {
    const PrinterCell& cell = GetParam();
    const Flow& flow = flowNamed(cell.flow);
    prepare(flow.start);
    const Before before = snapshot();
    // The document's last step meets the fault (the only step of a one-step flow).
    const std::size_t last = flow.steps.size() - 1;
    auto codes = runSteps(flow, 0, last);
    ASSERT_EQ(codes, std::vector<std::uint16_t>(last, 0));
    dev.printerSim->setState(cell.state);
    codes.push_back(call(flow.steps[last].code, flow.steps[last].data).code);
    settle();
    dev.printerSim->setState(tools::PrinterState::Ready);
    settle();
    judge(flow, before, codes.back() == 0, true, codes.back());
    nextDocumentSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Printer, PrinterFaultCell, ::testing::ValuesIn(printerCells()),
                         [](const auto& cellInfo) { return cellInfo.param.name; });

// ---- kktd killed in each document state

struct KillCell {
    std::string flow;
    KillAt at = KillAt::NoDocument;
    std::string name;
};

void PrintTo(const KillCell& c, std::ostream* os) {
    *os << c.name;
}

std::vector<KillCell> killCells() {
    std::vector<KillCell> out;
    for (const Flow& f : flows()) {
        if (f.judge != Judge::Document) continue;
        for (auto [at, name] :
             {std::pair{KillAt::NoDocument, "no_document"},
              std::pair{KillAt::BeginDone, "begin_done"}, std::pair{KillAt::DataSent, "data_sent"},
              std::pair{KillAt::AfterFinish, "after_finish"}}) {
            if (at == KillAt::DataSent && f.steps.size() < 3) continue;  // no data step
            out.push_back({f.name, at, f.name + "_" + name});
        }
    }
    return out;
}

class KillCellTest : public FaultMatrix, public ::testing::WithParamInterface<KillCell> {
  protected:
    // A pending cell is skipped before kktd and the emulators start.
    void SetUp() override {
        skipWhenPending(GetParam().name);
        if (!IsSkipped()) FaultMatrix::SetUp();
    }
};

TEST_P(KillCellTest, RestartLeavesNothingOpenAndTheNextDocumentGoesThrough) {
    const KillCell& cell = GetParam();
    const Flow& flow = flowNamed(cell.flow);
    prepare(flow.start);
    const Before before = snapshot();
    std::size_t steps = 0;
    switch (cell.at) {
        case KillAt::NoDocument:
            break;
        case KillAt::BeginDone:
            steps = 1;
            break;
        case KillAt::DataSent:
            steps = flow.steps.size() - 1;
            break;
        case KillAt::AfterFinish:
            steps = flow.steps.size();
            break;
    }
    ASSERT_EQ(runSteps(flow, 0, steps), std::vector<std::uint16_t>(steps, 0));
    settle();
    const std::size_t printedBefore = printedCount();
    const std::uint32_t fd = fsLastFd();
    dev.process->kill();
    dev.process = std::make_unique<KktProcess>(dev.root);
    // waitReady drops the start-up banner, so count what came before it.
    EXPECT_EQ(printedCount(), printedBefore);
    waitReady();
    settle();
    EXPECT_EQ(fsLastFd(), fd) << "a restart signs nothing";
    EXPECT_EQ(fsOpenDocument(), 0) << "start-up cancels what the register no longer holds";
    EXPECT_TRUE(cashRecordValid());
    const bool done = cell.at == KillAt::AfterFinish;
    EXPECT_EQ(drawer(), before.drawer + (done ? flow.cash : 0));
    EXPECT_EQ(nvFiles(), before.nv);
    if (!done) {
        EXPECT_EQ(call(flow.steps.back().code, flow.steps.back().data).code,
                  code(ResultCode::NoDocumentOpen))
            << "the finish of a document the restart dropped";
    }
    nextDocumentSucceeds();
}

INSTANTIATE_TEST_SUITE_P(Kill, KillCellTest, ::testing::ValuesIn(killCells()),
                         [](const auto& cellInfo) { return cellInfo.param.name; });

// ---- a receipt's finish answered after its time-out, or lost with the
// status read after it

struct LateFinishCell {
    std::string name;
    std::string finishFault;  // the emulator fault of the finish (0x16)
    std::string statusFault;  // of the first status read after it; empty: none
    int lateMs;               // when the last faulted answer goes out (0: none late)
    bool toldSigned;          // answered within the settlement (else only later)
};

void PrintTo(const LateFinishCell& c, std::ostream* os) {
    *os << c.name;
}

std::vector<LateFinishCell> lateFinishCells() {
    // The finish waits 30 s for its answer, the settlement 30 s more.
    return {
        {"late_33s", "cmd=0x16,delay=33000", "", 33000, true},
        {"late_40s", "cmd=0x16,delay=40000", "", 40000, true},
        {"split_over_35s", "cmd=0x16,split=35000", "", 35000, true},
        {"lost_status_silent", "cmd=0x16,lost", "cmd=0x30,silent", 0, true},
        {"lost_status_crc", "cmd=0x16,lost", "cmd=0x30,crc", 0, true},
        {"lost_status_error", "cmd=0x16,lost", "cmd=0x30,error=3", 0, true},
        {"lost_status_late", "cmd=0x16,lost", "cmd=0x30,delay=3000", 3000, true},
        // Past the settlement: told the failure, printed at the next contact.
        {"late_65s", "cmd=0x16,delay=65000", "", 65000, false},
    };
}

class LateFinishTest : public FaultMatrix, public ::testing::WithParamInterface<LateFinishCell> {};

TEST_P(LateFinishTest, TheSignedReceiptIsToldAndPrintedOnce) {
    const LateFinishCell& cell = GetParam();
    const Flow& flow = flowNamed("receipt");
    prepare(flow.start);
    const Before before = snapshot();
    const std::size_t last = flow.steps.size() - 1;
    ASSERT_EQ(runSteps(flow, 0, last), std::vector<std::uint16_t>(last, 0));
    dev.fsSim->addFault(*tools::parseFsFault(cell.finishFault));
    if (!cell.statusFault.empty()) dev.fsSim->addFault(*tools::parseFsFault(cell.statusFault));
    const auto done = client.call(22, flow.steps[last].data, 0, 150000);
    ASSERT_TRUE(done) << "no answer to the finish";
    settle(cell.lateMs);
    dev.fsSim->clearFaults();
    settle();
    EXPECT_EQ(fsLastFd(), before.fd + 1) << "the FS signed";
    if (cell.toldSigned) {
        EXPECT_EQ(done->code, 0);
        ASSERT_GE(done->data.size(), 6u);
        EXPECT_EQ(loadLe32(done->data, 2), before.fd + 1) << "the FS's number in the answer";
        judge(flow, before, done->code == 0, false, done->code);
    } else {
        EXPECT_NE(done->code, 0) << "the FS stayed silent throughout";
        EXPECT_EQ(printedCount(), 0u);
        // The next document command settles it first.
        EXPECT_EQ(call(21, flow.steps[0].data).code, 0);
        settle();
        EXPECT_EQ(printedCount(), 1u) << "the signed receipt printed once the FS answered";
        EXPECT_EQ(call(6, {}).code, 0);
        EXPECT_EQ(drawer(), before.drawer + flow.cash);
    }
    nextDocumentSucceeds();
}

INSTANTIATE_TEST_SUITE_P(LateFinish, LateFinishTest, ::testing::ValuesIn(lateFinishCells()),
                         [](const auto& cellInfo) { return cellInfo.param.name; });

// ---- kktd killed once the FS signed or the cash record changed, before the
// paper was out

struct OwedPaperCell {
    std::string name;
    std::string flow;
    int after;         // the kill comes once this FS command was seen (-1: at once)
    int at;            // at this FS command, before the FS answers it
    const char* says;  // a word of what must print again
};

void PrintTo(const OwedPaperCell& c, std::ostream* os) {
    *os << c.name;
}

std::vector<OwedPaperCell> owedPaperCells() {
    // A cash move reads the shift (0x10), writes the record, then reads the
    // counters (0x36) for the voucher.
    return {
        {"receipt_signed", "receipt", -1, 0x16, "ИТОГ"},
        {"shift_open_signed", "shift_open", -1, 0x12, "СМЕНА"},
        {"cash_in_recorded", "cash_in", 0x10, 0x36, "ВНЕСЕНИЕ"},
        {"cash_out_recorded", "cash_out", 0x10, 0x36, "ВЫПЛАТА"},
    };
}

class OwedPaperTest : public FaultMatrix, public ::testing::WithParamInterface<OwedPaperCell> {
  protected:
    // The documents printed while kktd starts, the banner first.
    std::vector<std::string> restartAndCollect() {
        dev.process->kill();
        dev.process = std::make_unique<KktProcess>(dev.root);
        client = dev.client(30000);  // listening: what came before is dropped
        EXPECT_TRUE(client.call(307, {}, 1, 30000)) << "kktd did not come up";
        settle();
        std::vector<std::string> out;
        for (const auto& d : dev.printerSim->documents()) out.push_back(d.text());
        dev.printerSim->clearDocuments();
        return out;
    }
};

TEST_P(OwedPaperTest, StartUpPrintsWhatTheCutLeftOwing) {
    const OwedPaperCell& cell = GetParam();
    const Flow& flow = flowNamed(cell.flow);
    prepare(flow.start);
    const Before before = snapshot();
    const std::size_t last = flow.steps.size() - 1;
    ASSERT_EQ(runSteps(flow, 0, last), std::vector<std::uint16_t>(last, 0));

    const pid_t pid = dev.process->pid();
    std::atomic<bool> seen{cell.after < 0};
    std::atomic<bool> killed{false};
    dev.fsSim->onRequest([&, pid](const tools::FsLogEntry& e) {
        if (e.command == cell.after) seen = true;
        if (seen && e.command == cell.at && !killed.exchange(true)) ::kill(pid, SIGKILL);
    });
    (void)client.call(flow.steps[last].code, flow.steps[last].data, 0, 5000);
    dev.fsSim->onRequest({});
    ASSERT_TRUE(killed) << "the kill did not come";
    settle();
    EXPECT_EQ(printedCount(), 0u) << "nothing printed before the kill";

    const auto printed = restartAndCollect();
    const std::string caption = "ПОВТОРНАЯ ПЕЧАТЬ";
    std::size_t reprints = 0;
    for (const auto& text : printed)
        if (contains(text, caption)) {
            ++reprints;
            EXPECT_TRUE(contains(text, cell.says)) << text;
        }
    EXPECT_EQ(reprints, 1u) << "printed again at start-up, marked";
    EXPECT_EQ(fsLastFd(), before.fd + (flow.judge == Judge::Document ? 1 : 0));
    EXPECT_EQ(drawer(), before.drawer + flow.cash);

    // Settled once: the next start owes nothing.
    for (const auto& text : restartAndCollect()) EXPECT_FALSE(contains(text, caption)) << text;
    nextDocumentSucceeds();
}

INSTANTIATE_TEST_SUITE_P(OwedPaper, OwedPaperTest, ::testing::ValuesIn(owedPaperCells()),
                         [](const auto& cellInfo) { return cellInfo.param.name; });

}  // namespace
}  // namespace kkt::test::faults
