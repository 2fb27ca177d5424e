// The FS's archive: a stored document printed or read back, a copy, the
// last document signed; and the FS's closing, the end of its fiscal mode.
#include <algorithm>
#include <array>

#include "base/cp866.h"
#include "tools/kktctl/commands.h"
#include "tools/kktctl/document_flow.h"

namespace kkt::kktctl {
namespace {

using host::Outcome;
using host::Register;
using nlohmann::json;

std::uint32_t documentNumber(long long n) {
    if (n < 1 || n > 0x7FFFFFFF) throw InputError("N: the document number must be 1 or more");
    return static_cast<std::uint32_t>(n);
}

// An archived document: its type, the OFD-receipt flag, then date-time, FD
// number and fiscal sign; receipts add the settlement kind and the total.
void archiveFields(const Bytes& data, json& f) {
    if (data.size() < 15) return;
    ByteView d(data);
    f["type"] = d[0];
    f["ofd_receipt"] = d[1] != 0;
    f["time"] = host::fsDateTimeText(d.subspan(2, 5));
    f["fiscal_sign"] = loadLe32(d, 11);
    const std::uint8_t type = d[0];
    if ((type == 3 || type == 4 || type == 31 || type == 41) && d.size() >= 21) {
        std::uint64_t total = 0;
        for (int i = 4; i >= 0; --i) total = (total << 8) | d[16 + static_cast<std::size_t>(i)];
        f["kind"] = d[15];
        f["total"] = host::amountText(static_cast<std::int64_t>(total));
    }
}

void archive(Session& s, long long n, bool ofd, bool asData) {
    const std::uint32_t fd = documentNumber(n);
    const bool data = asData;  // else printed
    Outcome o = s.need(s.reg().archive(fd, data ? 0 : 1, ofd), "archive " + std::to_string(fd));
    json& f = s.out().fields();
    f["fd"] = fd;
    if (!data) {
        f["printed"] = true;
        return;
    }
    f["data"] = toHex(o.data, false);
    if (!ofd) archiveFields(o.data, f);
}

// The top-level items of a document's TLV data: tag and value in hex, and
// the texts among them (names, addresses, numbers) as text.
json tlvItems(const Bytes& data) {
    static constexpr std::array kTextTags = {1008, 1009, 1018, 1021, 1037, 1041, 1046,
                                             1048, 1060, 1117, 1179, 1187, 1203};
    json items = json::array();
    std::size_t at = 0;
    while (at + 4 <= data.size()) {
        const std::uint16_t tag = loadLe16(data, at);
        const std::size_t len = loadLe16(data, at + 2);
        if (at + 4 + len > data.size()) break;
        const Bytes value(data.begin() + static_cast<long>(at + 4),
                          data.begin() + static_cast<long>(at + 4 + len));
        json item = {{"tag", tag}, {"hex", toHex(value, false)}};
        if (std::find(kTextTags.begin(), kTextTags.end(), tag) != kTextTags.end())
            item["text"] = cp866ToUtf8(asText(value));
        items.push_back(item);
        at += 4 + len;
    }
    return items;
}

// The last document the FS signed, read back in full: what to look at when a
// finish got no answer.
void lastDocument(Session& s) {
    Outcome st = s.need(s.reg().fsStatus(), "FS status");
    auto fs = host::decodeFsState(st.data);
    if (!fs) throw Stop{{kExitBadAnswer, "bad-answer", "FS status: a reply too short", {}}};
    json& f = s.out().fields();
    f["open_document"] = fs->openDocument;
    f["fd"] = fs->lastFd;
    if (fs->lastFd == 0) {
        f["signed"] = false;
        return;
    }
    Outcome o = s.need(s.reg().archive(fs->lastFd, 0), "archive " + std::to_string(fs->lastFd));
    archiveFields(o.data, f);
    Outcome tlv = s.reg().documentTlv(fs->lastFd);
    if (tlv.ok())
        f["tlv"] = tlvItems(tlv.data);
    else
        f["tlv_error"] = tlv.replied() ? resultText(tlv.code) : tlv.error;
}

void copyDocument(Session& s, long long n) {
    const std::uint32_t fd = documentNumber(n);
    s.need(s.reg().copy(fd), "copy of " + std::to_string(fd));
    s.out().fields()["copied"] = fd;
}

void fsClose(Session& s, const std::string& regNumber) {
    if (regNumber.size() < 16 || regNumber.size() > 20 ||
        regNumber.find_first_not_of("0123456789") != std::string::npos)
        throw InputError("REG_NUMBER: must be 16 to 20 digits");
    Register& r = s.reg();
    Outcome done = document(
        s, "FS closing", 4, r.begin(4), {}, [&] { return r.finishFsClose(regNumber); }, signedJson);
    if (json f = signedJson(done); f.is_object()) s.out().fields() = f;
}

}  // namespace

void addArchiveCommands(CLI::App& app, CommandLine& cl) {
    auto* ar = app.add_subcommand("archive", "stored document N: printed, or its data");
    ar->add_option("N", cl.document)->required();
    ar->add_flag("--ofd", cl.ofd, "the OFD receipt of document N");
    ar->add_flag("--data", cl.asData, "the stored data instead of a printout");
    cl.on(ar, [&cl](Session& s) { archive(s, cl.document, cl.ofd, cl.asData); });
    auto* cp = app.add_subcommand("copy", "print a copy of document N");
    cp->add_option("N", cl.document)->required();
    cl.on(cp, [&cl](Session& s) { copyDocument(s, cl.document); });
    cl.on(app.add_subcommand("last", "the last document the FS signed, read back in full"),
          lastDocument);
    auto* fc = app.add_subcommand("fs-close", "close the FS for good (end of fiscal mode)");
    fc->add_option("REG_NUMBER", cl.regNumber, "the registration number")->required();
    cl.on(fc, [&cl](Session& s) { fsClose(s, cl.regNumber); });
}

}  // namespace kkt::kktctl
