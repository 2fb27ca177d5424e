/*
 * Supplies the fault tests with fixed command sequences and with the FS facts needed to disturb
 * them. Each flow joins a starting state, a way to judge the outcome and ordered steps, and each
 * step pairs a host command and its data with the FS commands that the command table lists for it.
 * The flows are built once, on first use, and handed out by reference, either as whole lists or by
 * name. Separately, the answer time-outs set the delay of a late answer, and that delay goes into
 * the text that describes a fault to the FS emulator. Steps must be sent in their listed order,
 * since the first one opens the document that the later ones fill and finish.
 */
#include "tests/faults/fault_flows.h"

#include <initializer_list>
#include <stdexcept>

#include "base/cp866.h"
#include "core/command_codes.h"
#include "fiscaldata/tlv.h"
#include "tests/support/fiscal_fixtures.h"

namespace kkt::test::faults {
namespace {

constexpr std::uint8_t kIncome = 1;
constexpr std::uint8_t kVat20 = 1;
constexpr std::uint8_t kVat10 = 2;

// Reads the expected FS commands from the command table instead of repeating them here. The code
// must be in that table, because the lookup result is dereferenced at once.
std::vector<std::uint8_t> fsOf(std::uint16_t code) {
    return findCommand(code)->fs.commands();
}

Bytes begin6(std::uint8_t printFlags = 1) {
    return beginData(printFlags);
}

// Data of the two cash commands: 64 bits of kopecks after the admin prefix, so 12345 stands for
// 123.45 roubles.
Bytes amount(std::uint64_t kopecks) {
    return admin(ByteWriter().u64(kopecks).take());
}

// Everything a registration needs but the serial number, which the
// register adds itself.
Bytes registrationParams() {
    // Sent by the registration flow between 162 and 163, under the same command 7 that carries
    // receipt items.
    return tlvList({Tlv().setText(1048, "ООО Ромашка"_cp866),
                    Tlv().setText(1009, "г. Москва"_cp866), Tlv().setText(1187, "Магазин"_cp866),
                    Tlv().setText(1046, "ОФД"_cp866), Tlv().setText(1060, "www.nalog.gov.ru"),
                    Tlv().setText(1117, "kkt@example.ru")});
}

// Bread 50.00 and the payment of the whole receipt (bread, cheese 300.00,
// water 45.50) in cash.
constexpr std::int64_t kReceiptTotal = 5000 + 30000 + 4550;

// Goods enter the receipt in three ways: a plain item by command 7, a marked item split over two
// 183 messages, and a code with its item in one 439 message. The bread message also carries the
// payment for everything, 39550 kopecks, so changing any price means changing kReceiptTotal too.
std::vector<Flow> makeFlows() {
    const Bytes bread =
        tlvList({item("Хлеб"_cp866, 5000, 1, kVat20), Tlv().setVln(1031, kReceiptTotal)});
    // The leading byte tells the two 183 messages apart: 1 goes before the marking code, 2 before
    // the item it belongs to.
    const Bytes cheeseCode = cat({Bytes{1}, markingCode("4006381333931").serialize()});
    const Bytes cheese = cat({Bytes{2}, item("Сыр"_cp866, 30000, 1, kVat20).serialize()});
    const Bytes water = tlvList(
        {markingCode("04606203098187abcdefghijklmno"), item("Вода"_cp866, 4550, 1, kVat10)});
    const Bytes tea = tlvList({item("Чай"_cp866, 2500, 1, kVat20), Tlv().setVln(1031, 2500)});
    const Bytes basis =
        tlvList({Tlv().setByte(1173, 0),
                 Tlv().setStruct(1174, {Tlv().setU32(1178, 1709251200), Tlv().setText(1179, "12")}),
                 item("Чай"_cp866, 2500, 1, kVat20), Tlv().setVln(1031, 2500)});
    const Bytes regFinish = ByteWriter().bytes(Bytes(5, 0)).bytes(regBlock()).take();

    // The FS commands of each step are the command table's, as kktd sends
    // them without faults (the suite's first tests check that they still
    // hold).
    std::vector<Flow> f;
    // The trailing true in a step is set only on the one that begins a document; steps that add to
    // it or finish it leave it out.
    f.push_back({"shift_open",
                 Start::ShiftClosed,
                 Judge::Document,
                 {{17, begin6(), fsOf(17), true}, {18, {}, fsOf(18)}}});
    f.push_back({"shift_close",
                 Start::ShiftOpen,
                 Judge::Document,
                 {{19, begin6(), fsOf(19), true}, {20, {}, fsOf(20)}}});
    f.push_back({"calc_report",
                 Start::ShiftOpen,
                 Judge::Document,
                 {{24, begin6(), fsOf(24), true}, {25, {}, fsOf(25)}}});
    f.push_back({"registration",
                 Start::Unregistered,
                 Judge::Document,
                 {{162, admin({0, 4, 1}), fsOf(162), true},
                  {7, registrationParams(), fsOf(7)},
                  {163, regFinish, fsOf(163)}}});
    // The code for the cheese comes before its item. The total in the finishing step equals the
    // payment sent with the bread, and the same sum is the expected change of the drawer.
    f.push_back({"receipt",
                 Start::ShiftOpen,
                 Judge::Document,
                 {{21, begin6(), fsOf(21), true},
                  {7, bread, fsOf(7)},
                  {183, cheeseCode, fsOf(183)},
                  {183, cheese, fsOf(183)},
                  {439, water, fsOf(439)},
                  {22, finishData(kIncome, kReceiptTotal), fsOf(22)}},
                 kReceiptTotal});
    // The 2500 in the finishing step repeats the price and the payment in basis; the three must
    // agree.
    f.push_back({"correction",
                 Start::ShiftOpen,
                 Judge::Document,
                 {{23, begin6(), fsOf(23), true},
                  {7, basis, fsOf(7)},
                  {22, finishData(kIncome, 2500), fsOf(22)}},
                 0});  // corrections leave the drawer alone
    // The tea is entered with its payment, but command 6 drops the receipt before it is finished,
    // so the expected change of the drawer is 0.
    f.push_back({"cancel",
                 Start::ShiftOpen,
                 Judge::Cancel,
                 {{21, begin6(), fsOf(21), true}, {7, tea, fsOf(7)}, {6, {}, fsOf(6)}},
                 0,
                 false});
    f.push_back(
        {"cash_in", Start::ShiftOpen, Judge::Cash, {{419, amount(12345), fsOf(419)}}, 12345});
    // Starts with cash already in the drawer, so there is something to pay out; the expected
    // change is negative.
    f.push_back({"cash_out",
                 Start::ShiftOpenWithCash,
                 Judge::Cash,
                 {{420, amount(2345), fsOf(420)}},
                 -2345});
    f.push_back({"copy",
                 Start::ShiftOpen,
                 Judge::Copy,
                 {{261, admin(ByteWriter().u32(2).take()), fsOf(261)}}});
    f.push_back({"registration_copy", Start::ShiftOpen, Judge::Copy, {{262, admin(), fsOf(262)}}});
    return f;
}

// The rows the fault matrix leaves out: their FS commands checked alone.
// The archive reads ask for their printout (flags 1).
std::vector<Flow> makeTableFlows() {
    const Bytes firstPrinted = ByteWriter().u32(1).u8(1).take();  // the registration report
    // Four spaces pad the number; in the fs_close flow it follows five zero bytes.
    const Bytes regNumber = toBytes(validRegNumber() + "    ");
    std::vector<Flow> f;
    f.push_back({"fs_close",
                 Start::ShiftClosed,
                 Judge::Document,
                 {{4, begin6(), fsOf(4), true}, {5, cat({Bytes(5, 0), regNumber}), fsOf(5)}},
                 0,
                 true,
                 true});
    f.push_back({"archived_document",
                 Start::ShiftOpen,
                 Judge::Copy,
                 {{64, admin(firstPrinted), fsOf(64)}}});
    f.push_back(
        {"ofd_receipt", Start::ShiftOpen, Judge::Copy, {{65, admin(firstPrinted), fsOf(65)}}});
    f.push_back(
        {"registration_record", Start::ShiftOpen, Judge::Copy, {{67, admin({1, 0}), fsOf(67)}}});
    f.push_back({"shift_times", Start::ShiftOpen, Judge::Copy, {{256, {}, fsOf(256)}}, 0, false});
    f.push_back({"cash_record", Start::ShiftOpen, Judge::Copy, {{418, {}, fsOf(418)}}, 0, false});
    return f;
}

}  // namespace

// Building waits for the first call, and the vector never changes afterwards, so references to its
// flows stay valid until the program ends.
const std::vector<Flow>& flows() {
    static const std::vector<Flow> all = makeFlows();
    return all;
}

const std::vector<Flow>& tableFlows() {
    static const std::vector<Flow> all = makeTableFlows();
    return all;
}

// Looks through flows() first, then tableFlows(), so a name present in both would give the first.
// An unknown name throws instead of yielding an empty flow that would pass unnoticed. The crash
// sweep finds its receipt and shift steps this way, so renaming those flows breaks it.
const Flow& flowNamed(const std::string& name) {
    for (const auto* list : {&flows(), &tableFlows()})
        for (const Flow& f : *list)
            if (f.name == name) return f;
    throw std::invalid_argument("no flow " + name);
}

// None of these commands counts as a change in changesFs().
const std::vector<std::uint8_t>& startupCommands() {
    static const std::vector<std::uint8_t> commands = {0x31, 0x3A, 0x30, 0x32, 0x3B, 0x33, 0x3F,
                                                       0x3D, 0x10, 0x20, 0x44, 0xBA, 0x36};
    return commands;
}

// How long the register waits for an answer, in milliseconds; commands not listed get 2000. The
// late fault is built on these figures: if one were shorter than the register's real wait, the
// delayed answer could still arrive in time and the fault would test nothing.
int answerTimeoutMs(std::uint8_t fsCommand, std::uint16_t hostCode) {
    switch (fsCommand) {
        case 0x07:
        case 0xB7:
            // The one place where the host command matters: the same FS command gets 10 seconds
            // under 439 and 60 under any other.
            return hostCode == 439 ? 10000 : 60000;
        case 0x36:
        case 0x44:
        case 0x05:
            return 60000;
        case 0x11:
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x15:
        case 0x16:
        case 0x17:
        case 0x18:
        case 0x19:
        case 0x04:
        case 0xA3:
        case 0x40:
        case 0x41:
        case 0x43:
            return 30000;
        case 0x45:
        case 0xA2:
            return 20000;
        case 0x46:
        case 0xA7:
        case 0xB3:
            return 10000;
        case 0x20:
            return 8000;
        case 0xBA:
            return 5000;
        default:
            return 2000;
    }
}

// True for the listed commands and for the whole range 0x11 to 0x19, both ends included; 0x10 and
// 0x1A are outside it.
bool changesFs(std::uint8_t c) {
    switch (c) {
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07:
        case 0xA2:
        case 0xA3:
        case 0xB3:
        case 0xB7:
            return true;
        default:
            return c >= 0x11 && c <= 0x19;
    }
}

// One row for each kind that faultSpec() handles; a new kind needs both a row here and a case
// there. The names are labels, not spec text: "late" is written there as "delay=".
const std::vector<FsFaultInfo>& fsFaults() {
    static const std::vector<FsFaultInfo> all = {
        {FsFaultKind::Error, "error"}, {FsFaultKind::Silent, "silent"},
        {FsFaultKind::Late, "late"},   {FsFaultKind::Lost, "lost"},
        {FsFaultKind::Crc, "crc"},     {FsFaultKind::Noise, "noise"},
        {FsFaultKind::Split, "split"},
    };
    return all;
}

// Zero for every kind but Late. For command 0x20 the late delay is 8000 + 1000 = 9000 ms.
int faultDelayMs(FsFaultKind kind, std::uint8_t fsCommand, std::uint16_t hostCode) {
    // A late answer comes a second after the register gave up on it.
    return kind == FsFaultKind::Late ? answerTimeoutMs(fsCommand, hostCode) + 1000 : 0;
}

// The command is written in decimal, so a late answer to 0x20 gives "cmd=32,delay=9000".
std::string faultSpec(FsFaultKind kind, std::uint8_t fsCommand, std::uint16_t hostCode) {
    std::string s = "cmd=" + std::to_string(fsCommand) + ",";
    switch (kind) {
        case FsFaultKind::Error:
            return s + "error=3";  // device failure
        case FsFaultKind::Silent:
            return s + "silent";
        case FsFaultKind::Late:
            // Takes the figure from faultDelayMs(), so a test that asks for the delay gets the
            // same one the emulator is told.
            return s + "delay=" + std::to_string(faultDelayMs(kind, fsCommand, hostCode));
        case FsFaultKind::Lost:
            return s + "lost";
        case FsFaultKind::Crc:
            return s + "crc";
        case FsFaultKind::Noise:
            return s + "noise=5";
        case FsFaultKind::Split:
            return s + "split=300";
    }
    // Reached only by a value outside the listed kinds; the text then names the command and no
    // fault.
    return s;
}

}  // namespace kkt::test::faults
