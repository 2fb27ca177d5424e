#pragma once
// The host flows of the fault suite, the FS commands each of their steps
// sends, and the faults put on those commands. The cells are generated from
// these tables: flow x step x FS command x fault, plus printer faults and
// kills in each document state.
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace kkt::test::faults {

// What a flow needs before it starts.
enum class Start { Unregistered, ShiftClosed, ShiftOpen, ShiftOpenWithCash };

// How the outcome of a flow is judged.
enum class Judge {
    Document,  // signs one FS document: success exactly when the FS signed
    Cancel,    // drops an open document: success exactly when the FS has none open
    Cash,      // moves the drawer: success exactly when the record moved
    Copy,      // prints from the archive: success exactly when it printed
};

struct Step {
    std::uint16_t code = 0;
    Bytes data;
    std::vector<std::uint8_t> fs;  // FS commands it sends, first occurrences in order
    bool begin = false;            // opens the FS document
};

struct Flow {
    std::string name;
    Start start = Start::ShiftOpen;
    Judge judge = Judge::Document;
    std::vector<Step> steps;
    std::int64_t cash = 0;  // drawer change when the flow succeeds
    bool prints = true;     // prints one document when it succeeds
    bool closesFs = false;  // the FS takes no document after it
};

const std::vector<Flow>& flows();
// Flows of the rows the matrix leaves out (the FS closing report, the reads
// of the archive, the shift times and the cash record): only the check of
// their FS commands runs them.
const std::vector<Flow>& tableFlows();
// Of either list.
const Flow& flowNamed(const std::string& name);
// FS commands kktd sends while it starts, registered with the shift open.
const std::vector<std::uint8_t>& startupCommands();
// The answer time-out kktd gives an FS command.
int answerTimeoutMs(std::uint8_t fsCommand, std::uint16_t hostCode);
// Commands that change what the FS keeps: their lost answers matter.
bool changesFs(std::uint8_t fsCommand);

enum class FsFaultKind { Error, Silent, Late, Lost, Crc, Noise, Split };
struct FsFaultInfo {
    FsFaultKind kind;
    const char* name;
};
const std::vector<FsFaultInfo>& fsFaults();
// The emulator's fault text for a command of a host step.
std::string faultSpec(FsFaultKind kind, std::uint8_t fsCommand, std::uint16_t hostCode);
int faultDelayMs(FsFaultKind kind, std::uint8_t fsCommand, std::uint16_t hostCode);

// Document states a kill can hit.
enum class KillAt { NoDocument, BeginDone, DataSent, AfterFinish };

}  // namespace kkt::test::faults
