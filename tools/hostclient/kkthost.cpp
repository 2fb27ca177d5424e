#include "tools/hostclient/kkthost.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "platform/platform.h"

namespace kkt::host {
namespace {

// How long the register itself may take per command (its FS answer times
// plus printing); unlisted commands answer at once.
struct AnswerTime {
    std::uint16_t code;
    int ms;
};
constexpr std::array kAnswerTimes = {
    AnswerTime{5, 60000},   AnswerTime{7, 60000},   AnswerTime{183, 60000}, AnswerTime{439, 20000},
    AnswerTime{4, 30000},   AnswerTime{17, 30000},  AnswerTime{18, 30000},  AnswerTime{19, 30000},
    AnswerTime{20, 30000},  AnswerTime{21, 30000},  AnswerTime{22, 30000},  AnswerTime{23, 30000},
    AnswerTime{24, 30000},  AnswerTime{25, 30000},  AnswerTime{64, 30000},  AnswerTime{65, 30000},
    AnswerTime{67, 30000},  AnswerTime{162, 20000}, AnswerTime{163, 30000}, AnswerTime{261, 30000},
    AnswerTime{262, 30000}, AnswerTime{256, 30000}, AnswerTime{419, 30000}, AnswerTime{420, 30000},
};
constexpr int kQuickAnswerMs = 5000;
constexpr int kMarginMs = 5000;  // queueing and printing on top

std::string paddedText(ByteView b) {
    std::string s = asText(b);
    auto end = s.find('\0');
    if (end != std::string::npos) s.resize(end);
    return s;
}

bool transportRetry(Status s) {
    return s == Status::NoAnswer || s == Status::Incomplete || s == Status::BadCrc ||
           s == Status::BadPayload || s == Status::Noise;
}

}  // namespace

int answerTimeMs(std::uint16_t code) {
    for (const auto& a : kAnswerTimes)
        if (a.code == code) return a.ms + kMarginMs;
    return code < 256 ? 30000 + kMarginMs : kQuickAnswerMs + kMarginMs;
}

// ---- decoders --------------------------------------------------------------------

std::optional<DocumentDone> decodeDocumentDone(ByteView data) {
    if (data.size() < 10) return std::nullopt;
    return DocumentDone{loadLe16(data, 0), loadLe32(data, 2), loadLe32(data, 6)};
}

std::optional<ReportDone> decodeReportDone(ByteView data) {
    if (data.size() < 12) return std::nullopt;
    ReportDone r{loadLe32(data, 0), loadLe32(data, 4), loadLe32(data, 8), {}};
    if (data.size() >= 15 && (data[12] | data[13] | data[14]) != 0) {
        char d[16];
        std::snprintf(d, sizeof d, "%04d-%02d-%02d", 2000 + data[12], data[13], data[14]);
        r.firstUnsentDate = d;
    }
    return r;
}

std::optional<ModelInfo> decodeModel(ByteView data) {
    if (data.size() < 66) return std::nullopt;
    return ModelInfo{loadLe16(data, 0), loadLe32(data, 2), paddedText(data.subspan(6, 20)),
                     paddedText(data.subspan(26, 32)), paddedText(data.subspan(58, 8))};
}

std::optional<FsState> decodeFsState(ByteView data) {
    if (data.size() < 30) return std::nullopt;
    FsState s;
    s.phase = data[0];
    s.openDocument = data[1];
    s.shiftOpen = data[3] == 1;
    s.warnings = data[4];
    s.lastDocumentTime = fsDateTimeText(data.subspan(5, 5));
    s.fsNumber = paddedText(data.subspan(10, 16));
    s.lastFd = loadLe32(data, 26);
    return s;
}

std::optional<CashRecord> decodeCashRecord(ByteView data) {
    if (data.size() < 48) return std::nullopt;
    return CashRecord{loadLe16(data, 0), loadLe64(data, 2), loadLe16(data, 10), loadLe64(data, 12),
                      static_cast<std::int64_t>(loadLe64(data, 40))};
}

// ---- text ------------------------------------------------------------------------

std::optional<std::int64_t> parseAmount(std::string_view text) {
    std::int64_t whole = 0;
    std::size_t at = 0;
    if (text.empty()) return std::nullopt;
    for (; at < text.size() && text[at] != '.'; ++at) {
        if (text[at] < '0' || text[at] > '9' || whole > 100000000000LL) return std::nullopt;
        whole = whole * 10 + (text[at] - '0');
    }
    if (at == 0) return std::nullopt;
    std::int64_t cents = 0;
    if (at < text.size()) {
        std::string_view frac = text.substr(at + 1);
        if (frac.empty() || frac.size() > 2) return std::nullopt;
        for (char c : frac) {
            if (c < '0' || c > '9') return std::nullopt;
            cents = cents * 10 + (c - '0');
        }
        if (frac.size() == 1) cents *= 10;
    }
    return whole * 100 + cents;
}

std::string amountText(std::int64_t kopecks) {
    char out[32];
    const char* sign = kopecks < 0 ? "-" : "";
    std::uint64_t v = kopecks < 0 ? static_cast<std::uint64_t>(-(kopecks + 1)) + 1
                                  : static_cast<std::uint64_t>(kopecks);
    std::snprintf(out, sizeof out, "%s%llu.%02llu", sign, static_cast<unsigned long long>(v / 100),
                  static_cast<unsigned long long>(v % 100));
    return out;
}

std::string isoTime(std::int64_t seconds) {
    return platform::formatLocal(seconds, "%Y-%m-%dT%H:%M:%S");
}

std::optional<std::int64_t> parseIsoTime(std::string_view text) {
    std::string t(text);
    if (t.size() == 10) return platform::parseLocal(t + "T00:00:00", "%Y-%m-%dT%H:%M:%S");
    if (t.size() == 16) return platform::parseLocal(t + ":00", "%Y-%m-%dT%H:%M:%S");
    return platform::parseLocal(t, "%Y-%m-%dT%H:%M:%S");
}

std::string fsDateTimeText(ByteView b) {
    if (b.size() < 5 || (b[0] | b[1] | b[2] | b[3] | b[4]) == 0) return "";
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:00", 2000 + b[0], b[1], b[2], b[3],
                  b[4]);
    return out;
}

// ---- fiscal data items -----------------------------------------------------------

TlvWriter& TlvWriter::bytes(std::uint16_t tag, ByteView value) {
    ByteWriter w;
    w.u16(tag).u16(static_cast<std::uint16_t>(value.size())).bytes(value);
    out_.insert(out_.end(), w.data().begin(), w.data().end());
    return *this;
}

TlvWriter& TlvWriter::u32(std::uint16_t tag, std::uint32_t v) {
    return bytes(tag, ByteWriter().u32(v).take());
}

TlvWriter& TlvWriter::vln(std::uint16_t tag, std::uint64_t v) {
    Bytes b;
    do {
        b.push_back(static_cast<std::uint8_t>(v & 0xFF));
        v >>= 8;
    } while (v != 0);
    return bytes(tag, b);
}

TlvWriter& TlvWriter::fvln(std::uint16_t tag, std::uint8_t places, std::uint64_t mantissa) {
    Bytes b{places};
    do {
        b.push_back(static_cast<std::uint8_t>(mantissa & 0xFF));
        mantissa >>= 8;
    } while (mantissa != 0);
    return bytes(tag, b);
}

// ---- the register ----------------------------------------------------------------

Outcome Register::call(std::uint16_t code, ByteView data, int timeoutMs) {
    if (timeoutMs <= 0) timeoutMs = fixedTimeoutMs_ > 0 ? fixedTimeoutMs_ : answerTimeMs(code);
    // Our own ids tell a repeated reply of this command from that of the
    // one before, which is all 05 can bring while this one is still running.
    const std::uint32_t id = nextId_++;
    if (nextId_ == 0) nextId_ = 1;
    auto reply = client_.call(code, data, id, timeoutMs);
    if (!reply && transportRetry(client_.lastStatus())) {
        const Status first = client_.lastStatus();
        const std::string why = client_.lastError();
        reply = client_.resend(timeoutMs);
        if (reply && reply->id != id) {
            reply.reset();
            Outcome late;
            late.status = first;
            late.error = why + "; asked again, the register still had only the previous reply";
            return late;
        }
    }
    Outcome out;
    if (reply) {
        out.code = reply->code;
        out.data = std::move(reply->data);
    } else {
        out.status = client_.lastStatus();
        out.error = client_.lastError();
    }
    return out;
}

Register::Register(HostClient client, Login login) : client_(std::move(client)), login_(login) {
    // Ids start from the clock, so two programs in turn do not reuse them.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    nextId_ = static_cast<std::uint32_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) |
              1u;
}

Bytes Register::withLogin(ByteView rest) const {
    return ByteWriter().u8(login_.cashier).u32(login_.password).bytes(rest).take();
}

Outcome Register::callWithLogin(std::uint16_t code, ByteView rest, int timeoutMs) {
    return call(code, withLogin(rest), timeoutMs);
}

Outcome Register::setClock(std::uint32_t seconds) {
    return callWithLogin(260, ByteWriter().u32(seconds).take());
}

Outcome Register::readCashier(std::uint8_t number) {
    return callWithLogin(257, Bytes{1, number});
}

Outcome Register::writeCashier(ByteView record) {
    return callWithLogin(258, ByteWriter().u8(1).bytes(record).take());
}

Outcome Register::writeSetting(std::uint8_t number, ByteView value) {
    return callWithLogin(321, ByteWriter().u8(number).bytes(value).take());
}

Outcome Register::writePrinterSetting(std::uint8_t number, ByteView value) {
    return callWithLogin(450, ByteWriter().u8(number).bytes(value).take());
}

Outcome Register::begin(std::uint16_t code, std::uint8_t printFlags) {
    return callWithLogin(code, Bytes{0, 0, 0, 0, 0, printFlags});
}

Outcome Register::beginRegistration(bool reregistration) {
    return callWithLogin(162, Bytes{static_cast<std::uint8_t>(reregistration ? 1 : 0), 4, 1});
}

Outcome Register::markingData(std::uint8_t action, ByteView tlvs) {
    return call(183, ByteWriter().u8(action).bytes(tlvs).take());
}

Outcome Register::finishReceipt(std::uint8_t kind, std::uint64_t total) {
    ByteWriter w;
    w.bytes(Bytes(5, 0)).u8(kind);
    for (int i = 0; i < 5; ++i) w.u8(static_cast<std::uint8_t>(total >> (8 * i)));
    return call(22, w.data());
}

Outcome Register::finishRegistration(ByteView block) {
    return call(163, ByteWriter().bytes(Bytes(5, 0)).bytes(block).take());
}

Outcome Register::finishFsClose(std::string_view regNumber) {
    std::string padded(regNumber);
    padded.resize(20, ' ');
    return call(5, ByteWriter().bytes(Bytes(5, 0)).text(padded).take());
}

Outcome Register::cashIn(std::uint64_t kopecks) {
    return callWithLogin(419, ByteWriter().u64(kopecks).take());
}

Outcome Register::cashOut(std::uint64_t kopecks) {
    return callWithLogin(420, ByteWriter().u64(kopecks).take());
}

Outcome Register::archive(std::uint32_t fd, std::uint8_t flags, bool ofdReceipt) {
    return callWithLogin(ofdReceipt ? 65 : 64, ByteWriter().u32(fd).u8(flags).take());
}

Outcome Register::copy(std::uint32_t fd) {
    return callWithLogin(261, ByteWriter().u32(fd).take());
}

Outcome Register::printText(std::string_view cp866, std::uint8_t align, std::uint8_t style) {
    Bytes data{0, align, 0, style};
    data.insert(data.end(), cp866.begin(), cp866.end());
    return call(451, data);
}

Outcome Register::printQr(std::string_view content, std::uint8_t flags) {
    return call(456, ByteWriter().u8(flags).u8(0).text(content).take());
}

Outcome Register::printBarcode(std::uint8_t kind, std::string_view content, std::uint8_t flags) {
    return call(455, ByteWriter().u8(kind).u8(flags).text(content).take());
}

Outcome Register::printImage(std::uint16_t width, std::uint16_t height, ByteView rows,
                             std::uint8_t flags) {
    return call(454, ByteWriter().u16(width).u16(height).u8(flags).bytes(rows).take());
}

}  // namespace kkt::host
